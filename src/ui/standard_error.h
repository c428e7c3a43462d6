#pragma once

namespace morvane {

// False when the process has no standard error to write to: a Windows GUI program started
// from a shortcut or by the host, or a process started with its standard error closed.
// Called first thing in main: on POSIX systems a closed descriptor 2 is then given the null
// device, so that no file opened later takes its number and receives what is written to
// standard error.
bool StandardErrorIsOpen();

// A record that cannot be written never changes the run's course: on POSIX systems a write to
// a pipe whose reader has gone then fails (EPIPE) instead of ending the process with SIGPIPE.
// Called first thing in main. Nothing to do on Windows.
void IgnoreBrokenPipes();

}  // namespace morvane
