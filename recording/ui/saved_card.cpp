/*
 * Shows the take just saved as one row (a check icon, the file name, Cut, Show in folder) above a
 * wrapped line naming what was lost. set can be called again for each new take. The buttons read
 * _moviePath and _onCut only when clicked, so they always act on the values from the latest set.
 * _restyle redraws the icon from the theme, once at construction and again on each palette change.
 */
#include "recording/ui/saved_card.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/system_shell.h"
#include "kiv_ui/elided_label.h"
#include "kiv_ui/icons.h"
#include "kiv_ui/theme_scope.h"
#include "kiv_ui/theme_style.h"

namespace brimloft::recorder_views {

SavedCard::SavedCard(SystemShell& shell, QWidget* parent)
    : kiv::Card(parent),
      _shell(shell),
      _icon(new QLabel),
      _name(new kiv::ElidedLabel),
      _lost(new QLabel),
      _cut(new QPushButton("Cut")),
      _reveal(new QPushButton("Show in folder")) {
    setObjectName("savedCard");
    _name->setObjectName("savedName");
    _lost->setObjectName("lostLine");
    _lost->setWordWrap(true);
    _cut->setObjectName("cutButton");
    _reveal->setObjectName("revealButton");
    _cut->setProperty(kiv::kButtonKindProperty, kiv::kTonalButton);
    _reveal->setProperty(kiv::kButtonKindProperty, kiv::kTextButton);

    auto* card = new QVBoxLayout(this);
    card->setContentsMargins(12, 8, 8, 8);
    card->setSpacing(2);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(_icon);
    row->addWidget(_name, 1);
    row->addWidget(_cut);
    row->addWidget(_reveal);
    card->addLayout(row);
    _lost->setProperty(kiv::kLabelRoleProperty, "error");
    card->addWidget(_lost);

    // Cut is enabled before the first set, so the check keeps a click then from calling an empty
    // function.
    connect(_cut, &QPushButton::clicked, this, [this] {
        if (_onCut) {
            _onCut();
        }
    });
    // What the file manager makes of it is not looked at.
    connect(_reveal, &QPushButton::clicked, this, [this] { _shell.reveal(_moviePath); });
    _restyle();
}

void SavedCard::set(const std::string& moviePath, std::function<void()> onCut,
                    const std::vector<std::string>& lost) {
    _moviePath = moviePath;
    _onCut = std::move(onCut);
    // The button's enabled state follows whether the new onCut is empty.
    _cut->setEnabled(static_cast<bool>(_onCut));
    // Keeps what follows the last '/': "/home/a/take.mp4" gives "take.mp4". Without a '/', rfind
    // gives npos, npos + 1 wraps to 0, and the whole string is used.
    _name->setFullText(QString::fromStdString(moviePath.substr(moviePath.rfind('/') + 1)));
    QStringList missing;
    for (const std::string& message : lost) {
        missing << QString::fromStdString(message);
    }
    // {"camera", "mic"} gives "Lost during the take: camera; mic"; an empty list clears the line
    // and hides it.
    _lost->setText(missing.isEmpty() ? QString() : "Lost during the take: " + missing.join("; "));
    _lost->setVisible(!missing.isEmpty());
}

QString SavedCard::lostLine() const {
    return _lost->text();
}

QString SavedCard::fileName() const {
    return _name->fullText();
}

void SavedCard::changeEvent(QEvent* event) {
    kiv::Card::changeEvent(event);
    // The icon is a pixmap in the theme's primary colour, so it has to be redrawn when the palette
    // changes.
    if (event->type() == QEvent::PaletteChange) {
        _restyle();
    }
}

void SavedCard::_restyle() {
    const kiv::ThemeData& theme = kiv::ThemeScope::of(this);
    _icon->setPixmap(
        kiv::icons::checkCircleOutline(theme.color(theme.scheme.primary)).pixmap(20, 20));
}

}  // namespace brimloft::recorder_views
