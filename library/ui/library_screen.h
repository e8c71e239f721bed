// The library page: a search field, "New take", a notice while recordings could not be read, and
// a grid of cards, one per recording, newest first. A card opens its recording in the editor; its
// play button opens the untouched movie in the desktop's player. Pictures are kept for the life of
// the page, keyed by movie and modification time, and asked for only when their card is on screen
// or about to be. UI thread.
#pragma once

#include <QCoroTask>
#include <QPixmap>
#include <QWidget>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "base/time_text.h"
#include "library/library_store.h"

class QLabel;
class QLineEdit;
class QScrollArea;

namespace brimloft {

class MethodChannelCapture;
class SystemShell;

namespace library_views {
class Card;
class Grid;
class UnreadableNotice;

// "12m ago", "3h ago", "yesterday" (24 h up to 48 h), then the local date "2024-03-07".
std::string _when(WallTime time, WallTime now);
// The card's title: a take still named as the recorder named it ("Brimloft 2026-12-17 at
// 08.05.09") reads as its local date and time ("Thu 17 Dec, 08:05"), so that untitled takes differ
// within the width of a card; any other title is shown as it is.
QString cardTitle(const std::string& title);
}  // namespace library_views

// Where the library's controls lead.
struct LibraryNavigation {
    // Closes the library page ("New take" and the back arrow).
    std::function<void()> close{};
    // Opens the editor for a recording; `afterClose` runs when the editor's page is gone. Throws
    // when the recording cannot be opened; the page shows the text as a notice. Empty while there
    // is no editor: cards then do not open.
    std::function<void(const LibraryEntry& entry, std::function<void()> afterClose)>
        openStoryboard{};
    // Runs before every scan: gives takes that were cut short their sidecars, so they are listed.
    std::function<QCoro::Task<void>()> beforeScan{};
};

class LibraryScreen : public QWidget {
    Q_OBJECT
  public:
    LibraryScreen(std::shared_ptr<LibraryStore> store, MethodChannelCapture& capture,
                  SystemShell& shell, LibraryNavigation navigation, WallClock clock = systemClock(),
                  QWidget* parent = nullptr);
    ~LibraryScreen() override;

    LibraryStore& store() const { return *_store; }
    // Starts a scan, after `beforeScan` when there is one.
    void _rescan();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void _refresh();
    void _open(const LibraryEntry& entry);
    // Asks for the pictures of the cards in view, or one screen away from it.
    void _requestVisiblePictures();
    void _requestPicture(library_views::Card* card);

    std::shared_ptr<LibraryStore> _store;
    MethodChannelCapture& _capture;
    SystemShell& _shell;
    LibraryNavigation _navigation;
    WallClock _clock;
    QLineEdit* _search;
    QScrollArea* _scroll;
    library_views::Grid* _grid;
    QLabel* _empty;
    library_views::UnreadableNotice* _unreadable;
    std::map<std::string, library_views::Card*> _cards;  // by sidecar path
    std::map<std::string, QPixmap> _pictures;            // by movie path and modification time
    std::set<std::string> _picturesInFlight;
    bool _scannedOnce = false;
};

}  // namespace brimloft
