// What every in-guest program of scripts/powercut checks before it starts:
// its arguments, and whether it may touch /home here.
#pragma once

namespace powercut {

// false, after printing "usage: USAGE" to stderr, unless the command line
// holds exactly count arguments after the program's name.
bool hasArguments(int argc, int count, const char* usage);
// false, after saying why on stderr, where program may not use /home (see
// PowercutGuard.h).
bool mayTouchHome(const char* program);
// A decimal argument (a seed, a number of seconds or milliseconds).
unsigned numberArgument(const char* argument);

}  // namespace powercut
