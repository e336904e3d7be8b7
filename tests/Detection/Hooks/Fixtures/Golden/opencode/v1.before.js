// agent-zumbrel-hook v=1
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
