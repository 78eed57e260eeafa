#include "Varn/app/OperatorContent.hpp"

#include "Varn/app/OperatorPlaceholderView.hpp"
#include "Varn/app/RootView.hpp"

namespace varn {

QWidget* makeOperatorContent(OperatorModel& model, const RootServices& services, QWidget* parent)
{
    return new OperatorPlaceholderView(model, services.connection, parent);
}

}  // namespace varn
