// morvane-qt-minimal: the least a Qt Widgets program does before it can end: shows a window
// and quits at the first 100 ms tick, as an unattended run with nothing to install does. The
// start-up benchmark compares the program against it.
#include <QApplication>
#include <QTimer>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.resize(640, 480);
    window.show();
    QTimer::singleShot(100, &app, &QCoreApplication::quit);
    return app.exec();
}
