// Loads one plug-in text the way its host does and drives it with a stand-in host:
//   node plugin-harness.mjs <opencode|pi> <text version> <plug-in file> <hook command> <seconds>
// The hook command is a stand-in script that appends "<arguments>\t<standard input>" to
// calls.log in its own folder, and hangs (writing its pid to hung.pid) when a file named
// "hang-<event>" is next to it. <seconds> is the tests' hang guard: how long the harness
// waits for what must come before it takes the wait for a hang. Prints "ok", or what went
// wrong, and sets the exit status.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";

const [host, versionText, pluginFile, hook, hangGuardText] = process.argv.slice(2);
const version = Number(versionText);
const hangGuardMs = Number(hangGuardText) * 1000;
const bin = path.dirname(hook);

// The plug-ins give up on a hook command after 5 s. Here that time runs out for a run as
// soon as the run is seen to hang (`hanging`, set by each host below), and after the hang
// guard for any other, which a stand-in script has to end however busy the machine is. Only
// one run is out at a time.
const realSetTimeout = globalThis.setTimeout;
const realClearTimeout = globalThis.clearTimeout;
let hanging = () => false;
globalThis.setTimeout = (fn, ms, ...rest) => {
  if (ms !== 5000) return realSetTimeout(fn, ms, ...rest);
  const limit = {
    timer: null,
    unreferenced: false,
    unref() {
      this.unreferenced = true;
      this.timer.unref();
      return this;
    },
  };
  const givenUpAt = performance.now() + hangGuardMs;
  const look = () => {
    if (hanging() || performance.now() >= givenUpAt) return fn(...rest);
    limit.timer = realSetTimeout(look, 20);
    if (limit.unreferenced) limit.timer.unref();
  };
  limit.timer = realSetTimeout(look, 20);
  return limit;
};
globalThis.clearTimeout = (timer) => realClearTimeout(timer && timer.timer ? timer.timer : timer);
const sleep = (ms) => new Promise((resolve) => realSetTimeout(resolve, ms));

// The plug-ins drop an event that repeats the one before within 1 s. Their clock stands
// still here, so that two events sent one after the other are within 1 s however slowly
// the machine runs.
const frozenNow = Date.now();
Date.now = () => frozenNow;

const load = (tag) => import(pathToFileURL(pluginFile).href + "?" + tag);

function loggedCalls() {
  const log = path.join(bin, "calls.log");
  if (!fs.existsSync(log)) return [];
  return fs
    .readFileSync(log, "utf8")
    .split("\n")
    .filter(Boolean)
    .map((line) => {
      const [args, body] = line.split("\t");
      return { args, body: JSON.parse(body) };
    });
}

function checkBody(body, session, seq, inst) {
  const keys = version === 1 && host === "opencode" ? ["session_id"]
    : inst === undefined ? ["session_id", "seq", "ts"] : ["session_id", "seq", "ts", "inst"];
  assert.deepEqual(Object.keys(body), keys);
  assert.equal(body.session_id, session);
  if (keys.length === 1) return;
  assert.equal(body.seq, seq);
  assert.equal(typeof body.ts, "number");
  assert.ok(Math.abs(Date.now() - body.ts) < 60000);
  if (inst !== undefined) assert.equal(body.inst, inst);
}

async function opencode() {
  // A stand-in for the host's shell helper: records each command, ends it after a few
  // milliseconds, and never ends one for "permission.asked" in text version 3.
  const runs = [];
  const $ = (strings, ...values) => {
    const run = { strings: [...strings], values, ended: false };
    run.afterPrevious = runs.every((earlier) => earlier.ended || earlier.hangs);
    run.hangs = version === 3 && values[1] === "permission.asked";
    runs.push(run);
    hanging = () => run.hangs; // the latest run is the one out
    const end = new Promise((resolve) => {
      if (run.hangs) return;
      realSetTimeout(() => {
        run.ended = true;
        resolve({ exitCode: 0 });
      }, 5);
    });
    const command = { quiet: () => command, nothrow: () => command, then: (a, b) => end.then(a, b) };
    return command;
  };
  const plugin = await (await load("opencode")).AgentZumbrel({ $ });

  // Bus events and the hook event and session each sends (null: nothing).
  const events = [
    [{ type: "session.status", properties: { sessionID: "s1", status: { type: "busy" } } }, "session.busy", "s1"],
    [{ type: "session.status", properties: { sessionID: "s1", status: { type: "busy" } } },
      version === 1 ? "session.busy" : null, "s1"], // the same within 1 s
    [{ type: "message.updated", properties: { sessionID: "s1" } }, null],
    [{ type: "session.status", properties: { sessionID: "s3", status: "retry" } }, "session.busy", "s3"],
    [{ type: "permission.asked", properties: { sessionID: "s1" } }, "permission.asked", "s1"],
    [{ type: "session.status", properties: { sessionID: "s1", status: "idle" } }, "session.idle", "s1"],
    [{ type: "session.status", properties: { sessionID: "s1", status: { type: "other" } } }, null],
    [{ type: "session.deleted", properties: { info: { id: "s2" } } }, "session.deleted", "s2"],
    [{ type: "session.idle", properties: { sessionID: 7 } }, "session.idle", "7"],
    [{ type: "permission.replied" }, "permission.replied", ""],
    [undefined, null],
  ];
  const expected = [];
  for (const [event, name, session] of events) {
    await plugin.event({ event });
    if (!name) continue;
    expected.push([name, session]);
    // Version 1 waits for the hook command; later ones return at once and queue it.
    const run = runs[expected.length - 1];
    if (version === 1) assert.ok(run && run.ended, "the handler did not wait for the hook command");
    else assert.ok(!(run && run.ended), "the handler waited for the hook command");
  }
  const settled = performance.now() + hangGuardMs;
  while (performance.now() < settled && !(runs.length === expected.length && runs.every((r) => r.ended || r.hangs)))
    await sleep(10);

  assert.equal(runs.length, expected.length);
  const inst = version === 3 ? JSON.parse(runs[0].values[2].toString()).inst : undefined;
  if (version === 3) assert.match(inst, /^[0-9a-z]{8,}$/);
  runs.forEach((run, i) => {
    const [name, session] = expected[i];
    assert.deepEqual(run.strings, ["", " opencode ", ` v=${version} < `, ""]);
    assert.equal(run.values[0], hook);
    assert.equal(run.values[1], name);
    assert.ok(Buffer.isBuffer(run.values[2]));
    checkBody(JSON.parse(run.values[2].toString()), session, i + 1, inst);
    // One after another; one that never ends is given up after the time limit.
    if (version > 1) assert.ok(run.afterPrevious, `run ${i} started before the one before it ended`);
  });
}

async function pi() {
  // State an earlier load of the same version left in this process carries on.
  const key = Symbol.for("agent-zumbrel.pi.v" + version);
  globalThis[key] = version === 1 ? { queue: Promise.resolve(), seq: 41 }
    : { queue: Promise.resolve(), seq: 41, inst: "earlier" };
  const inst = version === 1 ? undefined : "earlier";

  const handlers = [];
  (await load("first")).default({ on: (name, fn) => handlers.push([name, fn]) });
  assert.deepEqual(handlers.map(([name]) => name), [
    "session_start", "agent_start", "turn_start", "tool_execution_start", "tool_execution_end",
    "ui_prompt_start", "ui_prompt_end", "session_before_compact", "session_compact",
    "session_compact_failed", "agent_settled", "session_shutdown",
  ]);
  let id = "p1";
  let ctx = { sessionManager: { getSessionId: () => id } };
  const sent = []; // [event, session, seq] of every send
  let seq = 41;
  const fire = async (name, sends) => {
    for (const [registered, fn] of handlers) if (registered === name) await fn({}, ctx);
    if (sends) sent.push([name, id || sent[sent.length - 1][1], ++seq]);
  };

  // Version 2 kills a hook command that outlives the time limit. The stand-in that hangs
  // writes its pid first: the run out is hanging once a pid not seen before is there.
  if (version === 2) fs.writeFileSync(path.join(bin, "hang-turn_start"), "");
  let hungSeen = "";
  hanging = () => {
    let hung = "";
    try {
      hung = fs.readFileSync(path.join(bin, "hung.pid"), "utf8");
    } catch {}
    if (!hung.endsWith("\n") || hung === hungSeen) return false;
    hungSeen = hung;
    return true;
  };
  await fire("ui_prompt_start", false); // not running
  await fire("session_start", true);
  await fire("agent_start", true);
  await fire("turn_start", true);
  await fire("ui_prompt_start", true);
  await fire("tool_execution_start", false); // waiting for the user
  await fire("session_before_compact", false); // the same
  await fire("ui_prompt_end", true);
  await fire("session_compact", false); // running
  await fire("tool_execution_end", true);
  await fire("tool_execution_end", false); // the same within 1 s
  await fire("agent_settled", true);
  await fire("ui_prompt_end", false); // not asked
  await fire("session_compact", true);
  id = ""; // an empty answer keeps the session
  await fire("session_shutdown", true);
  await globalThis[key].queue;

  // Loaded again in the same process, without a session: the process id stands in.
  ctx = {};
  const again = [];
  (await load("second")).default({ on: (name, fn) => again.push([name, fn]) });
  for (const [registered, fn] of again) if (registered === "session_start") await fn({}, ctx);
  sent.push(["session_start", "pid-" + process.pid, ++seq]);
  await globalThis[key].queue;

  const expected = sent.filter(([name]) => !(version === 2 && name === "turn_start"));
  const calls = loggedCalls();
  assert.deepEqual(calls.map((call) => call.args), expected.map(([name]) => `pi ${name} v=${version}`));
  calls.forEach((call, i) => checkBody(call.body, expected[i][1], expected[i][2], inst));

  if (version === 2) {
    const pid = Number(fs.readFileSync(path.join(bin, "hung.pid"), "utf8"));
    const alive = () => {
      try {
        process.kill(pid, 0);
        return true;
      } catch {
        return false;
      }
    };
    const deadline = performance.now() + hangGuardMs; // before the test's own limit for the harness
    while (performance.now() < deadline && alive()) await sleep(10);
    const survived = alive();
    if (survived) process.kill(pid, "SIGKILL");
    assert.ok(!survived, "the hook command that outlived the time limit is still running");
  }
}

// The plug-ins keep no host alive for their hook commands; the host's own work does.
const hostAlive = setInterval(() => {}, 1000);
try {
  await (host === "pi" ? pi() : opencode());
  console.log("ok");
} catch (error) {
  console.log(String(error && error.stack ? error.stack : error));
  process.exitCode = 1;
} finally {
  clearInterval(hostAlive);
}
