#include "app_shell/page_stack.h"

namespace brimloft {

PageStack::PageStack(QWidget* parent) : QStackedWidget(parent) {}

void PageStack::setHome(QWidget* page) {
    if (_home != nullptr) {
        removeWidget(_home);
        _home->deleteLater();
    }
    _home = page;
    insertWidget(0, page);
    if (_onClosed.empty()) {
        setCurrentWidget(page);
    }
    emit pageChanged();
}

void PageStack::push(QWidget* page, std::function<void()> onClosed) {
    addWidget(page);
    _onClosed.push_back(std::move(onClosed));
    setCurrentWidget(page);
    emit pageChanged();
}

void PageStack::pop() {
    if (_onClosed.empty()) {
        return;
    }
    QWidget* page = widget(count() - 1);
    std::function<void()> onClosed = std::move(_onClosed.back());
    _onClosed.pop_back();
    removeWidget(page);
    page->deleteLater();
    setCurrentIndex(count() - 1);
    emit pageChanged();
    if (onClosed) {
        onClosed();
    }
}

}  // namespace brimloft
