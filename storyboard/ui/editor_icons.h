// The editor's own icons, drawn as vectors in one colour like the shared ones in kiv_ui.
#pragma once

#include <QColor>
#include <QIcon>

namespace brimloft::editor_icons {

QIcon subtitles(const QColor& color);         // a caption box with two lines of text
QIcon sparkle(const QColor& color);           // a four-pointed star with a small one beside it
QIcon undo(const QColor& color);              // an arrow curving back to the left
QIcon redo(const QColor& color);              // the same arrow curving forward to the right
QIcon eye(const QColor& color);               // an open eye
QIcon eyeCrossed(const QColor& color);        // the eye, struck through
QIcon share(const QColor& color);             // three linked dots
QIcon restoreFromTrash(const QColor& color);  // a bin with an arrow rising out of it
QIcon tighten(const QColor& color);           // two sound bars with arrows closing the gap

}  // namespace brimloft::editor_icons
