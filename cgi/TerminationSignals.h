// How export.cgi takes the signals a web server ends a CGI with: SIGTERM,
// SIGHUP, and SIGABRT (civetweb). Before the response's first byte they end
// the request and the export stays published; from the first byte on they
// only cut the response off, and the request runs to its clean-up. A signal
// that the web server started export.cgi with ignored or blocked is left so
// for the whole request.
#pragma once

#include <string>

// Called first in main: until the response begins, a SIGABRT that another
// process sends ends the request as SIGTERM's default action does, with no
// core file; an abort() of export.cgi's own still ends it by SIGABRT. Can be
// left out or called again: startResponse takes SIGABRT over either way.
void takeServerAbortAsTermination();

// The start of the response: writes headerLines to standard output and
// flushes them. From then on a SIGTERM, SIGHUP or another process's SIGABRT
// (also one that comes while the lines are written) cuts the response off:
// every later write to standard output fails. One that came before the lines
// are written ends the request as it would have before: nothing was sent.
// 1 when the lines were flushed, else -1 (some may have left all the same).
// SIGPIPE must be ignored.
int startResponse(const std::string& headerLines);
