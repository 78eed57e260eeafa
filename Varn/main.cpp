// Kelvo: the application entry.
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName("Kelvo");
    QLabel window("Kelvo");
    window.setWindowTitle("Kelvo");
    window.resize(640, 400);
    window.show();
    return app.exec();
}
