// Brimloft's entry: the toolkit first, so that channel calls can be made before the first frame,
// then the application.
#include <QApplication>

#include "app/application.h"

int main(int argc, char** argv) {
    QApplication toolkit(argc, argv);
    QApplication::setApplicationName("Brimloft");
    QApplication::setDesktopFileName("brimloft");

    brimloft::Application application;
    application.start();
    return QApplication::exec();
}
