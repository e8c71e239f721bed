/*
 * A card for storing, replacing or removing the user's own API key through an AiKeyStore. The
 * store is read the first time the panel is shown, and the card stays hidden while _loading is
 * set. Loading, saving and removing run as coroutines; each takes a local reference to the store
 * and a QPointer to the panel before awaiting, and touches no member afterwards if the panel has
 * gone. All three end in _finish, which records the error text, takes the store's exposure text,
 * redraws through _refresh and emits stateChanged; _refresh derives every widget's state from
 * _loading, _hasKey, _problem and _exposure.
 */
#include "kiv_ui/byokey_panel.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <exception>

#include "base/start_detached.h"
#include "kiv_ai/key_store.h"
#include "kiv_ui/card.h"
#include "kiv_ui/theme_scope.h"
#include "kiv_ui/theme_style.h"

namespace brimloft::kiv {
namespace {

constexpr int kIconSize = 18;

// The panel's words for a failed operation, followed by the store's reason (a file and the
// system's cause: the store's errors never hold the key).
QString failed(const char* what, const std::exception& error) {
    // The store's reason follows after one space, e.g. "The key was not saved. <reason>".
    return QString(what) + " " + QString::fromStdString(error.what());
}
const QColor kActiveGreen = QColor::fromRgba(0xFF388E3C);

// A key on a 24 x 24 grid: a round bow with a hole, a shaft and two teeth. Filled for a stored
// key; outlined and struck through when there is none.
QPixmap keyIcon(const QColor& color, bool filled, qreal devicePixelRatio) {
    // Physical size follows the device pixel ratio: at 2.0 the pixmap is 36 x 36 pixels, the scale
    // maps the 24-unit grid onto it, and the ratio set on the pixmap before returning makes it
    // show at 18 logical pixels.
    const int pixels = qRound(kIconSize * devicePixelRatio);
    QPixmap pixmap(pixels, pixels);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(pixels / 24.0, pixels / 24.0);
    QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    if (filled) {
        QPainterPath key;
        // Winding fill makes the overlapping ellipse and rectangles fill as one shape, with no
        // gaps where they overlap.
        key.setFillRule(Qt::WindingFill);
        key.addEllipse(QPointF(7, 12), 5, 5);
        key.addRect(QRectF(11, 10.75, 11, 2.5));
        key.addRect(QRectF(16.5, 12, 2.5, 4.5));
        key.addRect(QRectF(19.5, 12, 2.5, 3.5));
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawPath(key);
        // The hole of the bow shows what is behind the icon.
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.setBrush(Qt::black);
        painter.drawEllipse(QPointF(7, 12), 2, 2);
    } else {
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QPointF(7, 12), 4, 4);
        painter.drawLine(QPointF(11, 12), QPointF(21, 12));
        painter.drawLine(QPointF(17.5, 12), QPointF(17.5, 15.5));
        painter.drawLine(QPointF(20.5, 12), QPointF(20.5, 14.5));
        // The corner-to-corner stroke that strikes the key through.
        painter.drawLine(QPointF(3, 3), QPointF(21, 21));
    }
    painter.end();
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

}  // namespace

BYOKeyPanel::BYOKeyPanel(AiKeyStore& store, QWidget* parent)
    : QWidget(parent),
      _store(store),
      _card(new Card),
      _icon(new QLabel),
      _status(new QLabel),
      _problemLine(new QLabel),
      _exposureLine(new QLabel),
      _clearButton(new QPushButton("Remove")),
      _field(new QLineEdit),
      _saveButton(new QPushButton("Save")) {
    _card->setObjectName("byokey-panel");
    _status->setObjectName("byokey-status");
    _clearButton->setObjectName("byokey-clear");
    _field->setObjectName("byokey-field");
    _saveButton->setObjectName("byokey-save");

    _status->setProperty(kLabelRoleProperty, "smallTitle");
    _status->setTextFormat(Qt::PlainText);
    _problemLine->setObjectName("byokey-problem");
    _problemLine->setProperty(kLabelRoleProperty, "error");
    _problemLine->setTextFormat(Qt::PlainText);
    _problemLine->setWordWrap(true);
    _exposureLine->setObjectName("byokey-exposure");
    _exposureLine->setProperty(kLabelRoleProperty, "error");
    _exposureLine->setTextFormat(Qt::PlainText);
    _exposureLine->setWordWrap(true);
    _clearButton->setProperty(kButtonKindProperty, kTextButton);
    _saveButton->setProperty(kButtonKindProperty, kFilledButton);
    _icon->setObjectName("byokey-icon");
    _icon->setFixedSize(kIconSize, kIconSize);
    // Hidden entry: no echo of the key, no copying it out, no prediction or correction.
    _field->setEchoMode(QLineEdit::Password);
    _field->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                                Qt::ImhNoAutoUppercase | Qt::ImhHiddenText);

    auto* explanation = new QLabel(
        "Your key stays on this device and is never synced. Without a key everything else works: "
        "recording, editing, transcription and hand-off; only AI titles, summaries and chapters "
        "need one.");
    explanation->setObjectName("byokey-explanation");
    explanation->setProperty(kLabelRoleProperty, "small");
    explanation->setWordWrap(true);

    auto* statusRow = new QHBoxLayout;
    statusRow->setContentsMargins(0, 0, 0, 0);
    statusRow->setSpacing(0);
    statusRow->addWidget(_icon);
    statusRow->addSpacing(8);
    statusRow->addWidget(_status);
    statusRow->addStretch(1);
    statusRow->addWidget(_clearButton);

    auto* entryRow = new QHBoxLayout;
    entryRow->setContentsMargins(0, 0, 0, 0);
    entryRow->setSpacing(0);
    entryRow->addWidget(_field, 1);
    entryRow->addSpacing(8);
    entryRow->addWidget(_saveButton);

    auto* content = new QVBoxLayout(_card);
    content->setContentsMargins(12, 12, 12, 12);
    content->setSpacing(0);
    content->addLayout(statusRow);
    content->addWidget(_problemLine);
    content->addWidget(_exposureLine);
    content->addSpacing(4);
    content->addWidget(explanation);
    content->addSpacing(8);
    content->addLayout(entryRow);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(_card);

    // The save button and Return in the field start the same save.
    connect(_saveButton, &QPushButton::clicked, this, [this] { startDetached(_saveKey()); });
    connect(_field, &QLineEdit::returnPressed, this, [this] { startDetached(_saveKey()); });
    connect(_clearButton, &QPushButton::clicked, this, [this] { startDetached(_removeKey()); });
    _refresh();
}

void BYOKeyPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only the first show reads the store; later state comes from the save and remove results.
    if (!_readStarted) {
        _readStarted = true;
        startDetached(_load());
    }
}

void BYOKeyPanel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Icon colour and label fonts come from the theme, so they are rebuilt when the palette or
    // style changes.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        _refresh();
    }
}

QCoro::Task<void> BYOKeyPanel::_load() {
    // The QPointer and the local store reference are taken before the first co_await, because the
    // panel may be destroyed while the read is pending.
    QPointer<BYOKeyPanel> self(this);
    AiKeyStore& store = _store;
    std::optional<std::string> key;
    QString problem;
    try {
        key = co_await store.read();
    } catch (const std::exception& error) {
        // Shown as no key, so a new one can be saved over the unreadable file.
        problem = failed("Your saved key could not be read.", error);
    }
    // The panel was destroyed while awaiting; none of its members may be touched.
    if (!self) {
        co_return;
    }
    // An empty stored string counts as no key, and so does a failed read, which leaves key empty.
    _hasKey = key.has_value() && !key->empty();
    _loading = false;
    _finish(problem);
}

QCoro::Task<void> BYOKeyPanel::_saveKey() {
    const QString key = _field->text().trimmed();
    // Whitespace-only input does nothing: no store call, no error text, no stateChanged.
    if (key.isEmpty()) {
        co_return;
    }
    QPointer<BYOKeyPanel> self(this);
    AiKeyStore& store = _store;
    QString problem;
    try {
        co_await store.write(key.toStdString());
    } catch (const std::exception& error) {
        // The field keeps its text and the status stays, so the key can be saved again.
        problem = failed("The key was not saved.", error);
    }
    if (!self) {
        co_return;
    }
    // Only a successful write clears the field and marks a key as stored; on failure the earlier
    // state is kept.
    if (problem.isEmpty()) {
        _field->clear();
        _hasKey = true;
    }
    _finish(problem);
}

QCoro::Task<void> BYOKeyPanel::_removeKey() {
    QPointer<BYOKeyPanel> self(this);
    AiKeyStore& store = _store;
    QString problem;
    try {
        co_await store.clear();
    } catch (const std::exception& error) {
        problem = failed("The key was not removed.", error);  // the status still shows the key
    }
    if (!self) {
        co_return;
    }
    // Only a successful clear drops the key; on failure _hasKey keeps its value.
    if (problem.isEmpty()) {
        _hasKey = false;
    }
    _finish(problem);
}

void BYOKeyPanel::focusEntry() {
    _field->setFocus();
}

void BYOKeyPanel::_finish(const QString& problem) {
    _problem = problem;
    // Taken again after each operation, so it reflects the store's state after it; an empty text
    // hides its line.
    _exposure = QString::fromStdString(_store.exposure());
    _refresh();
    emit stateChanged();
}

void BYOKeyPanel::_refresh() {
    // While loading the panel takes no room at all.
    _card->setVisible(!_loading);
    const ThemeData& theme = ThemeScope::of(this);
    _icon->setPixmap(
        keyIcon(_hasKey ? kActiveGreen : theme.iconButton.color, _hasKey, devicePixelRatioF()));
    _status->setText(_hasKey ? "AI features active (your key)" : "No key stored");
    _problemLine->setFont(theme.font(theme.text.bodySmall));
    _problemLine->setText(_problem);
    _problemLine->setVisible(!_problem.isEmpty());
    _exposureLine->setFont(theme.font(theme.text.bodySmall));
    _exposureLine->setText(_exposure);
    _exposureLine->setVisible(!_exposure.isEmpty());
    _clearButton->setVisible(_hasKey);
    // keyPrefixHint is the placeholder only when no key is stored.
    _field->setPlaceholderText(_hasKey ? "Enter a new key to replace" : keyPrefixHint);
}

}  // namespace brimloft::kiv
