// export.cgi writes through stdio only; it never uses std::cout or its
// siblings. TinyXML's header includes <iostream> all the same, and with
// libstdc++ before GCC 13 every file that includes it constructs the eight
// standard streams, and the locale behind them, at start-up: in the static
// export.cgi that was about a tenth of a millisecond and seven page faults
// of every request. These empty definitions take the place of libstdc++'s,
// so the streams are never built. The build checks that export.cgi contains
// no standard stream that could be used unbuilt (CheckNoStandardStreams.cmake).
#include <ios>

std::ios_base::Init::Init() {}

std::ios_base::Init::~Init() {}
