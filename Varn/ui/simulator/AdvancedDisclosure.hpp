// A collapsible group labelled "Advanced" inside an inspector card, holding the card's
// fine-grained controls. Whether it is open is remembered in the user defaults under
// "advanced.open." and the group's identifier (closed when never set). Generic: the
// caller adds its controls to `contentLayout`. Main thread only.
#pragma once

#include "core/base/UserDefaults.hpp"

#include <QWidget>

#include <string>

class QVBoxLayout;

namespace varn::ui {

class DisclosureBody;
class DisclosureHeader;

class AdvancedDisclosure final : public QWidget {
    Q_OBJECT

public:
    AdvancedDisclosure(const QString& id, UserDefaults& defaults, QWidget* parent = nullptr);

    static std::string openKey(const QString& id);

    bool isOpen() const { return open_; }
    void setOpen(bool open);
    QVBoxLayout* contentLayout() const { return contentLayout_; }
    DisclosureBody* body() const { return body_; }
    DisclosureHeader* header() const { return header_; }

private:
    QString id_;
    UserDefaults& defaults_;
    bool open_ = false;
    DisclosureHeader* header_ = nullptr;
    DisclosureBody* body_ = nullptr;
    QVBoxLayout* contentLayout_ = nullptr;
};

}  // namespace varn::ui
