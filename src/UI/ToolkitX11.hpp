#pragma once

struct xcb_connection_t;

namespace velkaro {

// The toolkit's own connection to the X server, kept for the life of the application; none
// on any platform but xcb (the offscreen platform offers the interface without one). Main
// thread only: requests on it interleave with the toolkit's own.
[[nodiscard]] xcb_connection_t* toolkitXcbConnection();

} // namespace velkaro
