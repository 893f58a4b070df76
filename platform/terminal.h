// What the tool asks about terminals and its environment.
#pragma once

namespace vond::platform {

// True when the descriptor is a terminal.
bool is_terminal(int fd);

// The terminal's width in columns, or 0 when fd is not a terminal or the
// system can't tell.
int terminal_columns(int fd);

// True when both descriptors are one terminal (a line drawn on one would be
// drawn over what the other writes).
bool same_terminal(int a, int b);

// True when bytes wait to be read on the descriptor: a regular file with
// bytes after its position, or a pipe or a socket that has some within
// `wait_ms` milliseconds.  A terminal or a device never counts; nor does a
// pipe that nobody writes to within that time.
bool input_waiting(int fd, int wait_ms);

// True when the environment variable is present and not empty.
bool env_set(const char* name);

}  // namespace vond::platform
