#pragma once

// The event a Windows console's control handler sets when the program is asked to end: the
// system wait of a program without an event loop returns on it, as a POSIX wait returns on a
// signal. Each setting ends one wait.

namespace kt::base
{

// The event's handle (a HANDLE); null before catchInterrupts().
void *interruptEvent();

} // namespace kt::base
