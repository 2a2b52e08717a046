#include <cstring>

#include "ExportRequest.h"

bool headersOnlyRequest(const char* requestMethod) {
    // Methods are case-sensitive; the web server passes the request's own.
    return requestMethod != nullptr && std::strcmp(requestMethod, "HEAD") == 0;
}
