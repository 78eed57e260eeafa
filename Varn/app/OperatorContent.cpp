/*
 * Builds an OperatorView for the model and hands it only the defaults out of the shared services.
 */
#include "Varn/app/OperatorContent.hpp"

#include "Varn/app/RootView.hpp"
#include "Varn/ui/operator/OperatorView.hpp"

namespace varn {

QWidget* makeOperatorContent(const std::shared_ptr<OperatorModel>& model, const RootServices& services,
                             QWidget* parent)
{
    return new ui::OperatorView(model, services.defaults, parent);
}

}  // namespace varn
