// agent-zumbrel-hook v=2
// Written by agent zumbrel. Turn it off in agent zumbrel > Preferences > Agents.
// It tells agent zumbrel when Pi works, waits for you or is done.
import { spawn } from "node:child_process";

const hook = "/opt/agent-zumbrel/bin/VelkaroHook";

// Kept on the global object so that reloading the extension inside one Pi keeps it.
const stateKey = Symbol.for("agent-zumbrel.pi.v2");
if (!globalThis[stateKey]) {
  globalThis[stateKey] = {
    queue: Promise.resolve(),
    seq: 0,
    inst: Math.random().toString(36).slice(2) + Date.now().toString(36),
  };
}
const shared = globalThis[stateKey];

// Resolves when the hook command exits or fails, or after 5 s, when it is killed.
function run(name, body) {
  return new Promise((resolve) => {
    let child;
    const timer = setTimeout(() => {
      try {
        if (child) child.kill("SIGKILL");
      } catch {}
      resolve();
    }, 5000);
    if (timer.unref) timer.unref();
    const done = () => {
      clearTimeout(timer);
      resolve();
    };
    try {
      child = spawn(hook, ["pi", name, "v=2"], { stdio: ["pipe", "ignore", "ignore"], detached: true });
      child.on("exit", done);
      child.on("error", done);
      child.unref();
      child.stdin.on("error", () => {});
      child.stdin.end(body);
    } catch {
      done();
    }
  });
}

export default function (pi) {
  let sessionId = "";
  let lastKey = "";
  let lastAt = 0;
  let running = false;
  let asked = false;

  const send = (name, ctx) => {
    try {
      const id = ctx && ctx.sessionManager && ctx.sessionManager.getSessionId && ctx.sessionManager.getSessionId();
      if (id) sessionId = String(id);
      const ts = Date.now();
      const key = name + " " + sessionId;
      if (key === lastKey && ts - lastAt < 1000) return;
      lastKey = key;
      lastAt = ts;
      shared.seq += 1;
      const body = JSON.stringify({
        session_id: sessionId || "pid-" + process.pid,
        seq: shared.seq,
        ts,
        inst: shared.inst,
      });
      shared.queue = shared.queue.then(() => run(name, body), () => run(name, body));
    } catch {}
  };

  pi.on("session_start", async (_event, ctx) => {
    running = false;
    asked = false;
    send("session_start", ctx);
  });
  for (const name of ["agent_start", "turn_start", "tool_execution_start", "tool_execution_end"]) {
    pi.on(name, async (_event, ctx) => {
      running = true;
      if (!asked) send(name, ctx);
    });
  }
  pi.on("ui_prompt_start", async (_event, ctx) => {
    if (!running) return;
    asked = true;
    send("ui_prompt_start", ctx);
  });
  pi.on("ui_prompt_end", async (_event, ctx) => {
    if (!asked) return;
    asked = false;
    send("ui_prompt_end", ctx);
  });
  pi.on("session_before_compact", async (_event, ctx) => {
    if (!asked) send("session_before_compact", ctx);
  });
  for (const name of ["session_compact", "session_compact_failed"]) {
    pi.on(name, async (_event, ctx) => {
      if (!running) send(name, ctx);
    });
  }
  for (const name of ["agent_settled", "session_shutdown"]) {
    pi.on(name, async (_event, ctx) => {
      running = false;
      asked = false;
      send(name, ctx);
    });
  }
}
