// Kelvo: the application entry.
#include "Varn/base/FileUserDefaults.hpp"
#include "Varn/base/Logging.hpp"
#include "Varn/base/QtMainQueue.hpp"

#include <QApplication>
#include <QLabel>

int main(int argc, char** argv)
{
    std::string logError;
    varn::logging::install(varn::logging::defaultLogFile(), &logError);

    QApplication app(argc, argv);
    QApplication::setApplicationName("Kelvo");
    varn::QtMainQueue mainQueue(&app);
    varn::FileUserDefaults defaults;

    QLabel window("Kelvo");
    window.setWindowTitle("Kelvo");
    window.resize(640, 400);
    window.show();
    return app.exec();
}
