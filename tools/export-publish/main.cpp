// export-publish PATH: hands a prepared export file to export.cgi by
// publishing its path, as the device's export process does.
#include <cstdio>
#include <string>

#include "ExportPublisher.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr,
                     "usage: export-publish PATH\n"
                     "Publishes the absolute PATH of a prepared export file in outputDescFile "
                     "of /home/curr_sys_info.xml,\nwhere export.cgi picks it up on the next "
                     "download request.\n");
        return 2;
    }
    std::string error;
    if (checkExportPath(argv[1], error) != 1 || publishExportPath(argv[1], error) != 1) {
        std::fprintf(stderr, "export-publish: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
