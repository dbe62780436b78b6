// Writes the file associations of module packages and action files below a
// data folder (share/ of an installation, or a user's data home) for the
// client at a given path, and refreshes the folder's MIME and desktop caches.
// "cmake --install" runs it for the installed client.

#include "plugins/Associations.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: ombrix-associations DATA-FOLDER CLIENT-EXECUTABLE\n");
        return 2;
    }
    if (!ombrix::TAssociations::RegisterAssociations(argv[2], argv[1])) {
        std::fprintf(stderr, "ombrix-associations: cannot write below %s\n", argv[1]);
        return 1;
    }
    return 0;
}
