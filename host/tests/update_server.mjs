// A local HTTPS update endpoint for the update tests: answers each path as
// the routes file says at the moment of the request, and notes every request.
//   node update_server.mjs <cert.pem> <key.pem> <routes.json> <requests.log>
import { appendFileSync, readFileSync } from 'node:fs';
import { createServer } from 'node:https';

const [cert, key, routesFile, logFile] = process.argv.slice(2);
const server = createServer({ cert: readFileSync(cert), key: readFileSync(key) }, (req, res) => {
  appendFileSync(logFile, `${req.method} ${req.url} ${req.headers.accept ?? ''}\n`);
  const routes = JSON.parse(readFileSync(routesFile, 'utf8'));
  const route = routes[req.url] ?? { status: 404 };
  const headers = { 'content-type': route.type ?? 'application/json' };
  if (route.location !== undefined) headers.location = route.location;
  res.writeHead(route.status, headers);
  res.end(route.body64 !== undefined ? Buffer.from(route.body64, 'base64') : (route.body ?? ''));
});
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
