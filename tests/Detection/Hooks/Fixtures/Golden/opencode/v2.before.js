// agent-zumbrel-hook v=2
// Written by agent zumbrel. Turn it off in agent zumbrel > Preferences > Agents.
// It tells agent zumbrel when opencode works, waits for you or is done.
const hook = "/opt/agent-zumbrel/bin/VelkaroHook";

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
