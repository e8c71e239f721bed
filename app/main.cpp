// Brimloft's entry: the toolkit first, so that channel calls can be made before the first frame,
// then the application. The native host runs in this process, so its allocator setting comes first.
#include <QApplication>
#include <clocale>

#include "app/application.h"
#include "host/allocator.h"

int main(int argc, char** argv) {
    brimloft::host::keepVideoBlocksOnHeap();
    QApplication toolkit(argc, argv);
    QApplication::setApplicationName("Brimloft");
    QApplication::setDesktopFileName("brimloft");
    // The player (libmpv) reads and writes numbers the C way. The toolkit has just set the locale
    // from the environment; the host's threads start only with the application.
    std::setlocale(LC_NUMERIC, "C");

    brimloft::Application application;
    application.start();
    return QApplication::exec();
}
