// Drives `tamlo-cli mcp` over stdio with the SDK's own client, as an agent would, and prints what it saw as
// one JSON document on stdout. The plan comes on stdin:
//   {"command": BIN, "args": ["mcp", ...], "calls": [STEP, ...]}
// where a STEP is {"name", "arguments"} (one call), {"name", "arguments", "cancelAfterMs"} (a call aborted
// after that long), {"name", "arguments", "progressTimeoutMs"} (a call that asks for progress and times
// out after that long without any) or {"parallel": [STEP, ...]} (calls in flight together).
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

async function readStdin() {
  const chunks = [];
  for await (const chunk of process.stdin) chunks.push(chunk);
  return Buffer.concat(chunks).toString("utf8");
}

async function runCall(client, step) {
  const started = Date.now();
  const controller = new AbortController();
  const timer = step.cancelAfterMs === undefined ? null : setTimeout(() => controller.abort("cancelled by the test"), step.cancelAfterMs);
  const progress = [];
  const options = { signal: controller.signal, timeout: 30000 };
  if (step.progressTimeoutMs !== undefined) {
    // The client's time-out is short and every notification restarts it, as an agent host may run it.
    options.timeout = step.progressTimeoutMs;
    options.resetTimeoutOnProgress = true;
    options.onprogress = (p) => progress.push({ ...p, atMs: Date.now() - started });
  }
  try {
    const result = await client.callTool({ name: step.name, arguments: step.arguments }, undefined, options);
    return { result, progress, waitedMs: Date.now() - started };
  } catch (error) {
    return { error: String(error), code: error.code ?? null, progress, waitedMs: Date.now() - started };
  } finally {
    if (timer) clearTimeout(timer);
  }
}

const plan = JSON.parse(await readStdin());
const transport = new StdioClientTransport({
  command: plan.command,
  args: plan.args,
  env: process.env,
  cwd: process.cwd(),
  stderr: "pipe",
});
let stderr = "";
transport.stderr.on("data", (chunk) => (stderr += chunk));
const client = new Client({ name: "tamlo-e2e", version: "1.0.0" });
// Every line the server writes that is not a protocol message ends up here.
const protocolErrors = [];
client.onerror = (error) => protocolErrors.push(String(error));

await client.connect(transport);
const report = {
  serverVersion: client.getServerVersion(),
  capabilities: client.getServerCapabilities(),
  instructions: client.getInstructions(),
  tools: (await client.listTools()).tools,
  calls: [],
};
for (const step of plan.calls ?? []) {
  if (step.parallel) {
    report.calls.push(await Promise.all(step.parallel.map((s) => runCall(client, s))));
  } else {
    report.calls.push(await runCall(client, step));
  }
}
report.ping = await client.ping();
await client.close();
report.protocolErrors = protocolErrors;
report.stderr = stderr;
process.stdout.write(JSON.stringify(report) + "\n");
