// The application's one main window: title, theme following the desktop, and the page stack whose
// bottom page is the home screen.
#pragma once

#include <QMainWindow>

namespace brimloft {

class PageStack;

class BrimloftApp : public QMainWindow {
    Q_OBJECT
public:
    explicit BrimloftApp(QWidget* parent = nullptr);

    PageStack& pages() { return *_pages; }

private:
    PageStack* _pages;
};

}  // namespace brimloft
