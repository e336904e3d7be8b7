/*
 * Supplies what is needed to connect coding agents to the hook command: a table of agents with
 * their configuration files, the shell line for the JSON formats, and the JavaScript plug-ins for
 * opencode and Pi. The current plug-in text is the newest template with the path of the hook
 * command filled in. HookPluginHistory works the other way: version() reads the number from the
 * first line of a plug-in text, and source() rebuilds an older text with that number, so that a
 * caller can compare the two. A new plug-in version therefore means a new template, an added case
 * in source() for the one it replaces, and a raised version constant.
 */
#include "Detection/Hooks/HookCatalog.hpp"

#include "Detection/Hooks/JsonSourceTree.hpp"
#include "Platform/Places.hpp"

#include <charconv>

namespace velkaro {
namespace {

// Plug-in texts are templates with one placeholder, the JSON literal of the hook
// command's path. Every text below, once shipped, must never change by a single byte:
// status and update compare whole files against them.
constexpr std::string_view hookPlaceholder = "@HOOK@";

// Fills in the first placeholder only, so a template has to contain exactly one; with none,
// replace() would throw std::out_of_range. The JSON literal brings its own quotes and is also a
// JavaScript string, so "const hook = @HOOK@;" becomes valid code without quotes in the template.
std::string filled(std::string_view text, const std::filesystem::path& installFolder) {
    std::string result(text);
    const auto at = result.find(hookPlaceholder);
    result.replace(at, hookPlaceholder.size(),
                   JSONSourceText::literal(hookCommandPath(installFolder).string()));
    return result;
}

// Reduces opencode's events to a few names: a session.status of busy or retry becomes
// session.busy, idle becomes session.idle, and events that are not listed send nothing. The
// session id goes to the hook command as JSON on standard input. Each event starts its own command
// at once, so two commands can overlap. Failures are swallowed so that they do not reach opencode.
// Only source() still uses this text, to rebuild version 1.
constexpr std::string_view opencodeV1 = R"js(// agent-zumbrel-hook v=1
// Written by agent zumbrel. Turn it off in agent zumbrel > Preferences > Agents.
// It tells agent zumbrel when opencode works, waits for you or is done.
const hook = @HOOK@;

function named(event) {
  const props = (event && event.properties) || {};
  switch (event && event.type) {
    case "session.status": {
      const status = typeof props.status === "string" ? props.status : props.status && props.status.type;
      if (status === "busy" || status === "retry") return "session.busy";
      if (status === "idle") return "session.idle";
      return undefined;
    }
    case "session.idle":
    case "session.deleted":
    case "permission.asked":
    case "permission.replied":
      return event.type;
    default:
      return undefined;
  }
}

export const AgentZumbrel = async ({ $ }) => {
  return {
    event: async ({ event }) => {
      try {
        const name = named(event);
        if (!name) return;
        const props = event.properties || {};
        const session = String(props.sessionID ?? (props.info && props.info.id) ?? "");
        const input = Buffer.from(JSON.stringify({ session_id: session }));
        await $`${hook} opencode ${name} v=1 < ${input}`.quiet().nothrow();
      } catch {}
    },
  };
};
)js";

// Adds a queue to version 1, so that commands run one after another in event order, and numbers
// the events with seq and ts. A repeat of the last name and session within a second is dropped:
// session.busy sent at 0 ms is dropped at 400 ms but sent again at 1000 ms. A different event in
// between lets the repeat through at once. Dropped events use up no seq. Passing run to both arms
// of then() keeps the queue going after a rejection. Now only source() uses this text.
constexpr std::string_view opencodeV2 = R"js(// agent-zumbrel-hook v=2
// Written by agent zumbrel. Turn it off in agent zumbrel > Preferences > Agents.
// It tells agent zumbrel when opencode works, waits for you or is done.
const hook = @HOOK@;

function named(event) {
  const props = (event && event.properties) || {};
  switch (event && event.type) {
    case "session.status": {
      const status = typeof props.status === "string" ? props.status : props.status && props.status.type;
      if (status === "busy" || status === "retry") return "session.busy";
      if (status === "idle") return "session.idle";
      return undefined;
    }
    case "session.idle":
    case "session.deleted":
    case "permission.asked":
    case "permission.replied":
      return event.type;
    default:
      return undefined;
  }
}

export const AgentZumbrel = async ({ $ }) => {
  let queue = Promise.resolve();
  let seq = 0;
  let lastKey = "";
  let lastAt = 0;

  const run = async (name, body) => {
    try {
      const input = Buffer.from(body);
      await $`${hook} opencode ${name} v=2 < ${input}`.quiet().nothrow();
    } catch {}
  };

  return {
    event: async ({ event }) => {
      try {
        const name = named(event);
        if (!name) return;
        const props = event.properties || {};
        const session = String(props.sessionID ?? (props.info && props.info.id) ?? "");
        const ts = Date.now();
        const key = name + " " + session;
        if (key === lastKey && ts - lastAt < 1000) return;
        lastKey = key;
        lastAt = ts;
        seq += 1;
        const body = JSON.stringify({ session_id: session, seq, ts });
        queue = queue.then(() => run(name, body), () => run(name, body));
      } catch {}
    },
  };
};
)js";

// The text that pluginSource() hands out. Unlike version 2, it waits at most 5 seconds for a
// command, so one that hangs delays the queue instead of blocking it for good; the command itself
// is not ended. The timer is unreferenced so that it does not keep the process alive. seq starts
// again at 1 whenever the plug-in is loaded, and inst, made once per load, tells those number
// series apart.
constexpr std::string_view opencodeV3 = R"js(// agent-zumbrel-hook v=3
// Written by agent zumbrel. Turn it off in agent zumbrel > Preferences > Agents.
// It tells agent zumbrel when opencode works, waits for you or is done.
const hook = @HOOK@;

function named(event) {
  const props = (event && event.properties) || {};
  switch (event && event.type) {
    case "session.status": {
      const status = typeof props.status === "string" ? props.status : props.status && props.status.type;
      if (status === "busy" || status === "retry") return "session.busy";
      if (status === "idle") return "session.idle";
      return undefined;
    }
    case "session.idle":
    case "session.deleted":
    case "permission.asked":
    case "permission.replied":
      return event.type;
    default:
      return undefined;
  }
}

export const AgentZumbrel = async ({ $ }) => {
  const inst = Math.random().toString(36).slice(2) + Date.now().toString(36);
  let queue = Promise.resolve();
  let seq = 0;
  let lastKey = "";
  let lastAt = 0;

  // Resolves when the hook command ends or after 5 s, whichever comes first.
  const run = (name, body) =>
    new Promise((resolve) => {
      const timer = setTimeout(resolve, 5000);
      if (timer.unref) timer.unref();
      const done = () => {
        clearTimeout(timer);
        resolve();
      };
      try {
        const input = Buffer.from(body);
        $`${hook} opencode ${name} v=3 < ${input}`.quiet().nothrow().then(done, done);
      } catch {
        done();
      }
    });

  return {
    event: async ({ event }) => {
      try {
        const name = named(event);
        if (!name) return;
        const props = event.properties || {};
        const session = String(props.sessionID ?? (props.info && props.info.id) ?? "");
        const ts = Date.now();
        const key = name + " " + session;
        if (key === lastKey && ts - lastAt < 1000) return;
        lastKey = key;
        lastAt = ts;
        seq += 1;
        const body = JSON.stringify({ session_id: session, seq, ts, inst });
        queue = queue.then(() => run(name, body), () => run(name, body));
      } catch {}
    },
  };
};
)js";

// Two flags filter Pi's events. A prompt counts only while the agent is running, and while it is
// open, work events and the start of a compaction are held back so that they do not replace the
// waiting state. So agent_start, ui_prompt_start, tool_execution_end, ui_prompt_end sends all but
// the third. The end of a compaction is sent only when no agent run is in progress. Without a
// session id, the process id stands in, as in "pid-4711". The child is detached and unreferenced,
// so Pi can exit without waiting for it.
constexpr std::string_view piV1 = R"js(// agent-zumbrel-hook v=1
// Written by agent zumbrel. Turn it off in agent zumbrel > Preferences > Agents.
// It tells agent zumbrel when Pi works, waits for you or is done.
import { spawn } from "node:child_process";

const hook = @HOOK@;

// Kept on the global object so that reloading the extension inside one Pi keeps it.
const stateKey = Symbol.for("agent-zumbrel.pi.v1");
if (!globalThis[stateKey]) globalThis[stateKey] = { queue: Promise.resolve(), seq: 0 };
const shared = globalThis[stateKey];

function run(name, body) {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, 5000);
    if (timer.unref) timer.unref();
    const done = () => {
      clearTimeout(timer);
      resolve();
    };
    try {
      const child = spawn(hook, ["pi", name, "v=1"], { stdio: ["pipe", "ignore", "ignore"], detached: true });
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
      const body = JSON.stringify({ session_id: sessionId || "pid-" + process.pid, seq: shared.seq, ts });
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
)js";

// Differs from version 1 in two ways. The shared state also carries inst, which survives a reload
// together with seq, so the numbering goes on under the same mark. And a command still running
// after 5 seconds is killed instead of being left behind. The symbol key has to change with the
// shape of the state: after an update and reload inside one Pi, the v1 key would yield an object
// without inst.
constexpr std::string_view piV2 = R"js(// agent-zumbrel-hook v=2
// Written by agent zumbrel. Turn it off in agent zumbrel > Preferences > Agents.
// It tells agent zumbrel when Pi works, waits for you or is done.
import { spawn } from "node:child_process";

const hook = @HOOK@;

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
)js";

// The first line of each template is this text, the version number and a line end. version()
// recognises nothing else, so a new template has to start the same way.
constexpr std::string_view pluginVersionPrefix = "// agent-zumbrel-hook v=";

} // namespace

// Built on the first call and not changed afterwards, so the pointers that entry() returns stay
// valid while the program runs. The ids are also compared in the functions below, so renaming "pi"
// or "opencode" here alone would select the wrong plug-in text or none.
const std::vector<HookCatalogEntry>& HookCatalog::entries() {
    using Format = HookCatalogEntry::Format;
    using enum ReportedState;
    // Each configPath is relative, so the caller has to join it to a base folder.
    static const std::vector<HookCatalogEntry> table{
        {.id = "claude",
         .displayName = "Claude Code",
         .configPath = ".claude/settings.json",
         .format = Format::jsonHookGroups({"hooks"}),
         .adds = {waitingForUser},
         .benefit = "Tells agent zumbrel when Claude Code is waiting for your permission.",
         .afterInstall = std::nullopt,
         .confirmedBy = "Claude Code hooks reference: settings.json \"hooks\", event name to matcher groups"},
        {.id = "codex",
         .displayName = "Codex",
         .configPath = ".codex/hooks.json",
         .format = Format::jsonHookGroups({"hooks"}),
         .adds = {waitingForUser},
         .benefit = "Tells agent zumbrel when Codex is waiting for your permission.",
         .afterInstall = "One more step for Codex: type /hooks in Codex and approve agent zumbrel.",
         .confirmedBy = "Codex hooks documentation: hooks.json \"hooks\", event name to matcher groups"},
        {.id = "droid",
         .displayName = "Droid",
         .configPath = ".factory/settings.json",
         .format = Format::jsonHookGroups({"hooks"}),
         .adds = {working, waitingForUser, idle},
         .benefit = "Tells agent zumbrel when Droid is working, waiting for you or done.",
         .afterInstall = std::nullopt,
         .confirmedBy = "Droid hooks reference: settings.json \"hooks\", event name to matcher groups"},
        {.id = "opencode",
         .displayName = "opencode",
         .configPath = ".config/opencode/plugins/agent-zumbrel.js",
         .format = Format::pluginFile(),
         .adds = {working, waitingForUser, idle},
         .benefit = "Tells agent zumbrel when opencode is working, waiting for you or done.",
         .afterInstall = "opencode loads the plugin the next time it starts.",
         .confirmedBy = "opencode plugin documentation: plugins folder, bus events, the shell helper"},
        {.id = "pi",
         .displayName = "Pi",
         .configPath = ".pi/agent/extensions/agent-zumbrel.js",
         .format = Format::pluginFile(),
         .adds = {working, waitingForUser, idle},
         .benefit = "Lets agent zumbrel see at once when Pi starts and stops working",
         .afterInstall = "Pi loads the extension the next time it starts, or when you type /reload in Pi.",
         .confirmedBy = "Pi extension documentation: extensions folder, extension events, session manager"},
        {.id = "cursor",
         .displayName = "Cursor",
         .configPath = ".cursor/hooks.json",
         .format = Format::jsonFlatHooks({"hooks"}),
         .adds = {},
         .benefit = "Lets agent zumbrel see at once when Cursor starts and stops working",
         .afterInstall = std::nullopt,
         .confirmedBy = "Cursor hooks documentation: hooks.json \"version\" 1, event name to handlers"},
    };
    return table;
}

// The id has to match exactly, including case. The result is null for an unknown one, such as
// "cursor-desktop", because the table calls that entry "cursor".
const HookCatalogEntry* HookCatalog::entry(std::string_view id) {
    for (const auto& candidate : entries())
        if (candidate.id == id) return &candidate;
    return nullptr;
}

// Within single quotes a POSIX shell takes every character literally, so blanks, dollar signs and
// backslashes need no care and only the single quote does. The text it's becomes 'it'\''s', and an
// empty text becomes a pair of quotes, which the shell still passes on as one empty word.
std::string HookCatalog::shellQuoted(std::string_view text) {
    std::string quoted = "'";
    for (const char byte : text) {
        // A single quote cannot be escaped inside single quotes, so this closes the quoted part,
        // adds an escaped quote and opens a new part.
        if (byte == '\'')
            quoted += "'\\''";
        else
            quoted += byte;
    }
    quoted += '\'';
    return quoted;
}

// For a hook command at /opt/z/hook, agent claude and event Stop, the line is [ -x '/opt/z/hook' ]
// && '/opt/z/hook' claude Stop followed by the version and || true. The -x test skips a hook
// command that is gone, and || true makes the line end with status 0 even then or when the command
// fails, so the agent sees no failed hook. Only the path is quoted: agent and event have to be
// plain words without blanks or shell characters.
std::string HookCatalog::command(std::string_view agent, std::string_view event,
                                 const std::filesystem::path& installFolder) {
    const std::string path = shellQuoted(hookCommandPath(installFolder).string());
    return "[ -x " + path + " ] && " + path + " " + std::string(agent) + " " + std::string(event) +
           " v=" + std::to_string(jsonTextVersion) + " || true";
}

// The template's first line carries its own number, so switching to a newer template goes together
// with raising pluginVersion.
std::string HookCatalog::pluginSource(const std::filesystem::path& installFolder) {
    return filled(opencodeV3, installFolder);
}

std::string HookCatalog::piExtensionSource(const std::filesystem::path& installFolder) {
    return filled(piV2, installFolder);
}

// Every id other than "pi" gets the opencode text, and the format is not checked, so call this
// only for pluginFile entries. A third plug-in agent needs its own branch here, in
// currentPluginVersion() and in source().
std::string HookCatalog::currentPluginText(const HookCatalogEntry& entry,
                                           const std::filesystem::path& installFolder) {
    return entry.id == "pi" ? piExtensionSource(installFolder) : pluginSource(installFolder);
}

// Has to choose by the same condition as currentPluginText(), or the number would belong to the
// other agent's text.
int HookCatalog::currentPluginVersion(const HookCatalogEntry& entry) {
    return entry.id == "pi" ? piExtensionVersion : pluginVersion;
}

// Looks at the first line only, so a plug-in that was edited further down still reports its
// version; the edit shows only when the whole text is compared. The number has to end the line:
// "v=2" gives 2, while "v=2 " or a line ending in a carriage return gives nothing.
std::optional<int> HookPluginHistory::version(std::string_view source) {
    // Without a line end, find() returns npos and substr() takes the whole text as the first line.
    const std::string_view firstLine = source.substr(0, source.find('\n'));
    if (!firstLine.starts_with(pluginVersionPrefix)) return std::nullopt;
    const std::string_view digits = firstLine.substr(pluginVersionPrefix.size());
    if (digits.empty()) return std::nullopt;
    // from_chars would accept a leading minus sign, so "v=-2" has to be turned away here.
    for (const char byte : digits)
        if (byte < '0' || byte > '9') return std::nullopt;
    int value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // With only digits left, this catches a number too large for an int, such as 99999999999.
    if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// Knows only the replaced versions: 1 for Pi, 1 and 2 for opencode. The current number gives
// nothing, because that text comes from currentPluginText(). The result matches an installed file
// only if installFolder is the one the file was written with, since the path is part of the text.
std::optional<std::string> HookPluginHistory::source(const HookCatalogEntry& entry, int version,
                                                     const std::filesystem::path& installFolder) {
    // The JSON formats have no plug-in text, so there is no older one to rebuild.
    if (entry.format.kind != HookCatalogEntry::Format::Kind::pluginFile) return std::nullopt;
    if (entry.id == "pi") {
        if (version == 1) return filled(piV1, installFolder);
        return std::nullopt;
    }
    if (entry.id == "opencode") {
        if (version == 1) return filled(opencodeV1, installFolder);
        if (version == 2) return filled(opencodeV2, installFolder);
    }
    // Reached for the current opencode version, for numbers that have no template here, such as 0,
    // and for any other plug-in id.
    return std::nullopt;
}

} // namespace velkaro
