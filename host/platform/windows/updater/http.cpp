/*
 * Fetches one address with GET through WinHTTP and follows redirects itself, all under one overall
 * deadline, a stall limit for each wait and a cap on the body size. http_get opens a single
 * session, fixes the deadline once, and calls one_request for each hop. one_request cracks the
 * address, connects, and sends with the caller's Accept header. It then returns either the
 * redirect's Location or the body, read in pieces. resolve turns each Location into a full
 * address, every redirect target must be https, and winhttp_error turns error codes into readable
 * text.
 */
#include "updater/http.hpp"

#include <winsock2.h>
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <memory>

#include "updater/endpoint.hpp"
#include "windows/win_text.hpp"

namespace qor::updater {
namespace {

using Clock = std::chrono::steady_clock;
// http_get follows at most this many redirects, so at most 11 requests are made; if the eleventh
// also redirects, the call fails.
constexpr int kMaxRedirects = 10;

// Deleter so that session, connection and request handles close on every return path; declaration
// order closes the request before its connection and the connection before the session.
struct InternetClose {
  void operator()(HINTERNET h) const { ::WinHttpCloseHandle(h); }
};
using Internet = std::unique_ptr<void, InternetClose>;

// Fixed wording for the common network failures; any other code is looked up in winhttp.dll's
// message table, then in the system's.
std::string winhttp_error(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:
      return "the server did not answer in time";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return "the server's certificate is not trusted or does not name it";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return "the secure connection to the server failed";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "could not connect to the server";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "the server's name could not be resolved";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "the connection to the server was reset";
    default:
      break;
  }
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                       FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   ::GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&text), 0,
                                   nullptr);
  // n counts wide characters; when no text is found, the bare code number is given instead.
  std::string message = n > 0 ? win::narrow(std::wstring_view(text, n)) : "WinHTTP error " + std::to_string(code);
  if (text != nullptr) ::LocalFree(text);
  // Trailing line breaks and spaces from FormatMessage are dropped, but a final period stays.
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
    message.pop_back();
  }
  return message;
}

std::string last_winhttp_error() { return winhttp_error(::GetLastError()); }

// Clamped to 1 ms up to the largest positive 32-bit value, so a deadline already past (for example
// -5 ms left) still gives 1 ms, and the value fits the int the timeouts take.
DWORD millis(std::chrono::milliseconds d) {
  return static_cast<DWORD>(std::clamp<std::int64_t>(d.count(), 1, 0x7fffffff));
}

struct Url {
  bool secure = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path;
};

// The lengths of -1 ask WinHttpCrackUrl for pointers into `wide` rather than copies, so the
// assigns below read from `wide` while it is still alive.
Result<Url> crack(const std::string& url) {
  const std::wstring wide = win::widen(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) {
    return fail("not an address: " + url);
  }
  if (parts.nScheme != INTERNET_SCHEME_HTTPS && parts.nScheme != INTERNET_SCHEME_HTTP) {
    return fail("not an http or https address: " + url);
  }
  Url u;
  u.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  u.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  u.port = parts.nPort;
  u.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  if (parts.lpszExtraInfo != nullptr) {
    // The fragment stays on this side.
    std::wstring extra(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    u.path += extra.substr(0, extra.find(L'#'));
  }
  if (u.path.empty()) u.path = L"/";
  return u;
}

// Where a Location header points, taken against the address that gave it.
std::string resolve(const std::string& base, const std::string& location) {
  const auto scheme_end = base.find("://");
  const std::string scheme = base.substr(0, scheme_end);
  if (location.find("://") != std::string::npos) return location;
  if (location.rfind("//", 0) == 0) return scheme + ":" + location;
  const auto authority_end = base.find('/', scheme_end + 3);
  const std::string root = base.substr(0, authority_end);
  if (!location.empty() && location.front() == '/') return root + location;
  std::string path = authority_end == std::string::npos ? "/" : base.substr(authority_end);
  path = path.substr(0, path.find_first_of("?#"));
  return root + path.substr(0, path.rfind('/') + 1) + location;
}

// location is set only for a redirect that names one, and body stays empty then.
struct Answer {
  long status = 0;
  std::string location;
  std::string body;
};

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string too_large(std::size_t limit) { return "the answer is larger than " + std::to_string(limit) + " bytes"; }

// One hop: either an answer carrying the redirect's Location, or the status with the whole body.
Result<Answer> one_request(HINTERNET session, const std::string& url, std::string_view accept,
                           const HttpOptions& options, Clock::time_point deadline) {
  auto where = crack(url);
  if (!where) return fail(where.error());
  const auto left = [&] { return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()); };
  const auto out_of_time = [&] {
    return "the request took longer than " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(options.deadline).count()) + " s";
  };
  // Checked before connecting, so a hop that begins after the deadline reports the deadline and
  // not a network error.
  if (left().count() <= 0) return fail(out_of_time());

  Internet connection(::WinHttpConnect(session, where->host.c_str(), where->port, 0));
  if (!connection) return fail(last_winhttp_error());
  Internet request(::WinHttpOpenRequest(connection.get(), L"GET", where->path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                        WINHTTP_DEFAULT_ACCEPT_TYPES, where->secure ? WINHTTP_FLAG_SECURE : 0));
  if (!request) return fail(last_winhttp_error());
  // Redirects are followed here, where their protocol is checked.
  DWORD features = WINHTTP_DISABLE_REDIRECTS;
  ::WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
  // Each wait is bounded by the stall limit and what is left of the deadline.
  const DWORD wait = millis(std::min(options.stall_limit, left()));
  ::WinHttpSetTimeouts(request.get(), static_cast<int>(wait), static_cast<int>(wait), static_cast<int>(wait),
                       static_cast<int>(wait));
  // The Accept header goes in as an extra request header; its length is given in wide characters.
  const std::wstring header = L"Accept: " + win::widen(accept);
  if (!::WinHttpSendRequest(request.get(), header.c_str(), static_cast<DWORD>(header.size()), WINHTTP_NO_REQUEST_DATA,
                            0, 0, 0) ||
      !::WinHttpReceiveResponse(request.get(), nullptr)) {
    // A failure once the deadline has passed is reported as the deadline, whatever WinHTTP said.
    if (left().count() <= 0) return fail(out_of_time());
    return fail(last_winhttp_error());
  }

  Answer answer;
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return fail(last_winhttp_error());
  }
  answer.status = static_cast<long>(status);
  // A redirect without a Location falls through: its body is read like any answer, and http_get
  // returns it as it is.
  if (is_redirect(answer.status)) {
    // The first query, with no buffer, only reports the size needed in bytes; after the second,
    // bytes holds the length without the terminator, hence the resize.
    DWORD bytes = 0;
    ::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &bytes,
                          WINHTTP_NO_HEADER_INDEX);
    if (bytes > 0) {
      std::wstring location(bytes / sizeof(wchar_t), L'\0');
      if (::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, location.data(),
                                &bytes, WINHTTP_NO_HEADER_INDEX)) {
        location.resize(bytes / sizeof(wchar_t));
        answer.location = win::narrow(location);
      }
    }
    if (!answer.location.empty()) return answer;
  }

  // A declared Content-Length over the cap fails before anything is read; without the header, the
  // running check in the loop enforces the cap.
  DWORD length = 0;
  size = sizeof length;
  if (::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &length, &size, WINHTTP_NO_HEADER_INDEX) &&
      length > options.max_body) {
    return fail(too_large(options.max_body));
  }
  // One 64 KiB buffer, reused for every read.
  std::string chunk(64u << 10, '\0');
  for (;;) {
    if (left().count() <= 0) return fail(out_of_time());
    // Asking what has come first keeps each read from waiting for a whole
    // chunk, so the deadline is checked as a trickle goes on.
    DWORD ready = 0;
    DWORD got = 0;
    if (!::WinHttpQueryDataAvailable(request.get(), &ready) ||
        (ready > 0 && !::WinHttpReadData(request.get(), chunk.data(),
                                         std::min<DWORD>(ready, static_cast<DWORD>(chunk.size())), &got))) {
      // The code is taken first, before other calls can replace it.
      const DWORD code = ::GetLastError();
      if (left().count() <= 0) return fail(out_of_time());
      // Wine's WinHTTP gives the socket's own time-out.
      if (code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT) {
        return fail("the server sent nothing for " +
                    std::to_string(std::chrono::duration_cast<std::chrono::seconds>(options.stall_limit).count()) +
                    " s");
      }
      return fail(winhttp_error(code));
    }
    // A zero from QueryDataAvailable skips the read, leaving got at 0: the end of the body.
    if (got == 0) break;
    // Checked before appending: with a cap of 1,000,000, a body at 990,000 and 20,000 new bytes,
    // the call fails and the body never exceeds the cap.
    if (answer.body.size() + got > options.max_body) return fail(too_large(options.max_body));
    answer.body.append(chunk.data(), got);
  }
  return answer;
}

}  // namespace

// The deadline covers all hops together, and every hop uses the one session.
Result<HttpResponse> http_get(const std::string& url, std::string_view accept, const HttpOptions& options) {
  const auto deadline = Clock::now() + options.deadline;
  Internet session(::WinHttpOpen(L"qor-desktop/" QOR_VERSION, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                 WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return fail("could not start an HTTP request: " + last_winhttp_error());
  std::string current = url;
  for (int redirects = 0;; ++redirects) {
    auto answer = one_request(session.get(), current, accept, options, deadline);
    if (!answer) return fail(answer.error());
    // Any non-redirect status, 404 included, is returned with its body for the caller to judge.
    if (answer->location.empty()) return HttpResponse{answer->status, std::move(answer->body)};
    if (redirects == kMaxRedirects) return fail("more than " + std::to_string(kMaxRedirects) + " redirects");
    // Only redirect targets are checked for https here; the address passed in is sent as it is.
    const std::string next = resolve(current, answer->location);
    // A redirect never leaves https.
    if (!is_https(next)) return fail("the redirect to " + next + " does not use https");
    current = next;
  }
}

}  // namespace qor::updater
