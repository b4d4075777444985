#include "linux/secret_store/libsecret_store.hpp"

#include <memory>
#include <string>
#include <utility>

#include <gio/gio.h>
#include <libsecret/secret.h>

#include "base/app_id.hpp"
#include "base/utf8.hpp"

namespace qor::secret_store {
namespace {

// Items carry the Windows build's naming: the target name and the user name
// (the entry name). They are found by the target name alone.
const SecretSchema& schema() {
  static const SecretSchema s = {
      app_identifier.data(),
      SECRET_SCHEMA_NONE,
      {
          {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  };
  return s;
}

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct HashUnref {
  void operator()(GHashTable* h) const { g_hash_table_unref(h); }
};
using AttributesPtr = std::unique_ptr<GHashTable, HashUnref>;

struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

struct ItemList {
  GList* items = nullptr;
  ItemList() = default;
  ItemList(const ItemList&) = delete;
  ItemList& operator=(const ItemList&) = delete;
  ~ItemList() { g_list_free_full(items, g_object_unref); }
};

AttributesPtr attributes(std::string_view entry, bool with_user) {
  GHashTable* h = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  g_hash_table_insert(h, g_strdup("target"), g_strdup(target_name(entry).c_str()));
  if (with_user) g_hash_table_insert(h, g_strdup("user"), g_strndup(entry.data(), entry.size()));
  return AttributesPtr(h);
}

// One store operation: its own main context, pushed as the calling thread's
// default so that libsecret completes every step here, and a cancellable that
// a timer trips when the store takes too long. The calling thread blocks, as
// the host's blocking workers may.
class Operation {
 public:
  explicit Operation(std::chrono::milliseconds timeout)
      : context_(g_main_context_new()), cancellable_(g_cancellable_new()), timeout_(timeout) {
    g_main_context_push_thread_default(context_);
    timer_ = g_timeout_source_new(static_cast<guint>(timeout.count()));
    g_source_set_callback(timer_, &Operation::on_timeout, this, nullptr);
    g_source_attach(timer_, context_);
  }
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;
  ~Operation() {
    g_source_destroy(timer_);
    g_source_unref(timer_);
    g_main_context_pop_thread_default(context_);
    g_object_unref(cancellable_);
    g_main_context_unref(context_);
  }

  GCancellable* cancellable() const { return cancellable_; }

  // Starts one asynchronous call and runs this context until it completes.
  template <class Start>
  GPtr<GAsyncResult> run(Start&& start) {
    GAsyncResult* result = nullptr;
    start(&Operation::on_ready, &result);
    while (!result) g_main_context_iteration(context_, TRUE);
    return GPtr<GAsyncResult>(result);
  }

  // The failure for an error of this operation. `reaching` tells that the
  // store itself could not be reached, whatever the error says.
  StoreError failure(const GError* error, bool reaching = false) const {
    if (timed_out_) {
      const auto ms = timeout_.count();
      return {FailureKind::unavailable,
              "the Secret Service did not answer within " +
                  (ms % 1000 == 0 ? std::to_string(ms / 1000) + " seconds"
                                  : std::to_string(ms) + " milliseconds")};
    }
    ErrorPtr copy(g_error_copy(error));
    g_dbus_error_strip_remote_error(copy.get());
    return {reaching || is_unavailable(error) ? FailureKind::unavailable : FailureKind::other,
            copy->message};
  }

 private:
  static void on_ready(GObject*, GAsyncResult* result, gpointer data) {
    *static_cast<GAsyncResult**>(data) = G_ASYNC_RESULT(g_object_ref(result));
  }
  static gboolean on_timeout(gpointer data) {
    auto* self = static_cast<Operation*>(data);
    self->timed_out_ = true;
    g_cancellable_cancel(self->cancellable_);
    return G_SOURCE_REMOVE;
  }

  // No service on the bus, no access to it, or a collection left locked
  // (an unlock prompt that was dismissed is reported as cancelled).
  static bool is_unavailable(const GError* e) {
    if (e->domain == SECRET_ERROR) return e->code == SECRET_ERROR_IS_LOCKED;
    if (e->domain == G_IO_ERROR) return e->code == G_IO_ERROR_CANCELLED || e->code == G_IO_ERROR_PERMISSION_DENIED;
    if (e->domain == G_DBUS_ERROR) {
      switch (e->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_NO_REPLY:
        case G_DBUS_ERROR_NO_SERVER:
        case G_DBUS_ERROR_DISCONNECTED:
        case G_DBUS_ERROR_ACCESS_DENIED:
        case G_DBUS_ERROR_AUTH_FAILED:
        case G_DBUS_ERROR_TIMEOUT:
        case G_DBUS_ERROR_TIMED_OUT:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
          return true;
        default:
          return false;
      }
    }
    return false;
  }

  GMainContext* context_;
  GCancellable* cancellable_;
  GSource* timer_ = nullptr;
  std::chrono::milliseconds timeout_;
  bool timed_out_ = false;
};

Result<GPtr<SecretService>, StoreError> connect(Operation& op) {
  auto done = op.run([&](GAsyncReadyCallback cb, gpointer data) {
    secret_service_get(SECRET_SERVICE_OPEN_SESSION, op.cancellable(), cb, data);
  });
  GError* error = nullptr;
  SecretService* service = secret_service_get_finish(done.get(), &error);
  if (!service) {
    ErrorPtr owned(error);
    return fail_with(op.failure(error, /*reaching=*/true));
  }
  return GPtr<SecretService>(service);
}

// The items of the entry. An unlocked item is preferred; when there is
// none, the store is asked to unlock (which may put up a prompt).
Result<void, StoreError> search(Operation& op, SecretService* service, std::string_view entry,
                                SecretSearchFlags flags, ItemList& out) {
  const AttributesPtr attrs = attributes(entry, false);
  auto done = op.run([&](GAsyncReadyCallback cb, gpointer data) {
    secret_service_search(service, &schema(), attrs.get(),
                          static_cast<SecretSearchFlags>(flags | SECRET_SEARCH_UNLOCK),
                          op.cancellable(), cb, data);
  });
  GError* error = nullptr;
  out.items = secret_service_search_finish(service, done.get(), &error);
  if (error) {
    ErrorPtr owned(error);
    return fail_with(op.failure(error));
  }
  return {};
}

Failure<StoreError> locked() {
  return store_fail(FailureKind::unavailable, "the collection holding the entry is locked");
}

}  // namespace

LibsecretStore::LibsecretStore(std::chrono::milliseconds timeout) : timeout_(timeout) {}

Result<std::optional<SecretBuffer>, StoreError> LibsecretStore::do_read(std::string_view entry) {
  Operation op(timeout_);
  auto service = connect(op);
  if (!service) return fail_with(service.error());
  ItemList found;
  if (auto r = search(op, service->get(), entry, SECRET_SEARCH_LOAD_SECRETS, found); !r) {
    return fail_with(r.error());
  }
  if (!found.items) return std::optional<SecretBuffer>{};
  auto* item = static_cast<SecretItem*>(found.items->data);
  if (secret_item_get_locked(item)) return locked();
  const ValuePtr value(secret_item_get_secret(item));
  if (!value) return store_fail(FailureKind::other, "the Secret Service gave no secret for the entry");
  gsize size = 0;
  const gchar* bytes = secret_value_get(value.get(), &size);
  SecretBuffer text = SecretBuffer::copy_of(std::string_view(bytes, size));
  if (!utf8::is_valid(text.view())) {
    return store_fail(FailureKind::other, "the stored value is not valid UTF-8 text");
  }
  return std::optional<SecretBuffer>(std::move(text));
}

Result<void, StoreError> LibsecretStore::do_write(std::string_view entry, std::string_view value) {
  Operation op(timeout_);
  auto service = connect(op);
  if (!service) return fail_with(service.error());
  const AttributesPtr attrs = attributes(entry, true);
  const std::string label = "qor desktop host: " + std::string(entry);
  // libsecret copies the value into memory it wipes when released.
  const ValuePtr secret(secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
  auto done = op.run([&](GAsyncReadyCallback cb, gpointer data) {
    secret_service_store(service->get(), &schema(), attrs.get(), SECRET_COLLECTION_DEFAULT,
                         label.c_str(), secret.get(), op.cancellable(), cb, data);
  });
  GError* error = nullptr;
  if (!secret_service_store_finish(service->get(), done.get(), &error)) {
    ErrorPtr owned(error);
    if (!error) return store_fail(FailureKind::other, "the Secret Service did not store the entry");
    return fail_with(op.failure(error));
  }
  return {};
}

Result<void, StoreError> LibsecretStore::do_remove(std::string_view entry) {
  Operation op(timeout_);
  auto service = connect(op);
  if (!service) return fail_with(service.error());
  ItemList found;
  if (auto r = search(op, service->get(), entry, SECRET_SEARCH_ALL, found); !r) {
    return fail_with(r.error());
  }
  // Nothing is deleted unless everything can be: a half-removed entry would
  // still be read back.
  for (GList* l = found.items; l; l = l->next) {
    if (secret_item_get_locked(static_cast<SecretItem*>(l->data))) return locked();
  }
  for (GList* l = found.items; l; l = l->next) {
    auto* item = static_cast<SecretItem*>(l->data);
    auto done = op.run([&](GAsyncReadyCallback cb, gpointer data) {
      secret_item_delete(item, op.cancellable(), cb, data);
    });
    GError* error = nullptr;
    if (!secret_item_delete_finish(item, done.get(), &error)) {
      ErrorPtr owned(error);
      if (!error) return store_fail(FailureKind::other, "the Secret Service did not delete the entry");
      // Gone in the meantime: that is what was asked for.
      if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_NO_SUCH_OBJECT) continue;
      return fail_with(op.failure(error));
    }
  }
  return {};
}

SecretStore& platform_store() {
  static LibsecretStore store;
  return store;
}

}  // namespace qor::secret_store
