// Serves a stdio MCP server over Streamable HTTP on 127.0.0.1, so that test suites which only reach servers
// by URL can drive `tamlo-cli mcp`. Each session (one initialize) gets its own server process; every
// message is passed through unchanged and each request's answer comes back as an application/json body.
//   node stdio_bridge.mjs BIN ARG...    prints "listening http://127.0.0.1:PORT/mcp", serves until killed
import http from "node:http";
import { randomUUID } from "node:crypto";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const [command, ...args] = process.argv.slice(2);
const sessions = new Map(); // session id -> {transport, waiting: Map(request id -> http response)}

async function openSession() {
  const transport = new StdioClientTransport({ command, args, env: process.env, stderr: "inherit" });
  const session = { transport, waiting: new Map() };
  transport.onmessage = (message) => {
    const res = session.waiting.get(JSON.stringify(message.id ?? null));
    if (!res) return;
    session.waiting.delete(JSON.stringify(message.id));
    res.writeHead(200, { "Content-Type": "application/json", "Mcp-Session-Id": session.id });
    res.end(JSON.stringify(message));
  };
  await transport.start();
  session.id = randomUUID();
  sessions.set(session.id, session);
  return session;
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => resolve(Buffer.concat(chunks).toString("utf8")));
    req.on("error", reject);
  });
}

const server = http.createServer(async (req, res) => {
  try {
    const sessionId = req.headers["mcp-session-id"];
    if (req.method === "DELETE") {
      const session = sessions.get(sessionId);
      if (session) await session.transport.close();
      sessions.delete(sessionId);
      res.writeHead(200).end();
      return;
    }
    if (req.method !== "POST") {
      res.writeHead(405).end();
      return;
    }
    const message = JSON.parse(await readBody(req));
    const session = message.method === "initialize" ? await openSession() : sessions.get(sessionId);
    if (!session) {
      res.writeHead(404, { "Content-Type": "application/json" });
      res.end(JSON.stringify({ jsonrpc: "2.0", id: null, error: { code: -32000, message: "unknown session" } }));
      return;
    }
    if (message.id === undefined) {
      await session.transport.send(message);
      res.writeHead(202, { "Mcp-Session-Id": session.id }).end();
      return;
    }
    session.waiting.set(JSON.stringify(message.id), res);
    await session.transport.send(message);
  } catch (error) {
    res.writeHead(400, { "Content-Type": "application/json" });
    res.end(JSON.stringify({ jsonrpc: "2.0", id: null, error: { code: -32700, message: String(error) } }));
  }
});

server.listen(0, "127.0.0.1", () => {
  process.stdout.write(`listening http://127.0.0.1:${server.address().port}/mcp\n`);
});
process.on("SIGTERM", async () => {
  for (const session of sessions.values()) await session.transport.close();
  process.exit(0);
});
