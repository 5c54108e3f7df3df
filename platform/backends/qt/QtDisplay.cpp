#include "platform/backends/qt/QtDisplay.h"

#include "platform/backends/qt/QtResults.h"

#include "platform/win32/Win32.h"

#include "platform/win32/Win32Hooks.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleValidator>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QSplashScreen>
#include <QStatusBar>
#include <QTextBrowser>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

#if __has_include(<xcb/xcb.h>)
#include <xcb/xcb.h>
#define KV_HAVE_XCB 1
#endif

#include <algorithm>
#include <clocale>

namespace {

QString Text(const std::string& text) {
    return QString::fromUtf8(text.c_str());
}
std::string Bytes(const QString& text) {
    return text.toUtf8().toStdString();
}

QColor Colour(COLORREF c) {
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

// The user's settings of this display: the recent files, the folder Open starts in, the sizes
// and places of the windows. In $XDG_CONFIG_HOME/kinovo/kvsolve.ini (else ~/.config).
class TSettings : public QSettings {
public:
    TSettings() : QSettings(QSettings::IniFormat, QSettings::UserScope, "kinovo", "kvsolve") {}
};

// The control file a drop brings: the first of its files, when it is a regular file named
// .acf in any letter case; else empty.
QString DroppedControlFile(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls() || data->urls().isEmpty())
        return QString();
    const QUrl url = data->urls().first();
    if (!url.isLocalFile())
        return QString();
    const QFileInfo file(url.toLocalFile());
    return file.isFile() && file.suffix().compare("acf", Qt::CaseInsensitive) == 0
               ? file.absoluteFilePath()
               : QString();
}

// The frame window: its close box asks the program, which decides through WM_CLOSE. A control
// file dropped on it is opened.
class TQtFrame : public QMainWindow {
public:
    explicit TQtFrame(HWND hFrame) : m_hFrame(hFrame) { setAcceptDrops(true); }
    std::function<void(const QString&)> onDrop;

protected:
    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        PostMessageA(m_hFrame, WM_CLOSE, 0, 0);
    }
    void dragEnterEvent(QDragEnterEvent* event) override {
        if (!DroppedControlFile(event->mimeData()).isEmpty())
            event->acceptProposedAction();
    }
    void dragMoveEvent(QDragMoveEvent* event) override {
        if (!DroppedControlFile(event->mimeData()).isEmpty())
            event->acceptProposedAction();
    }
    void dropEvent(QDropEvent* event) override {
        const QString path = DroppedControlFile(event->mimeData());
        if (path.isEmpty() || !onDrop)
            return;
        event->acceptProposedAction();
        onDrop(path);
    }

private:
    HWND m_hFrame;
};

// The progress of a run. Its Cancel button, Esc and close box all only signal canceled(): the
// display decides what that does, so the window never hides itself.
class TQtProgress : public QProgressDialog {
public:
    using QProgressDialog::QProgressDialog;
    void reject() override { emit canceled(); }

protected:
    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        emit canceled();
    }
};

// Receives the wake events; they only end a wait.
class TWaker : public QObject {};

// A dialog of one owner: the window it is given as parent, or this guard while it has none.
// The guard deletes the dialog only while it still exists, so a parent destroyed during the
// dialog's wait never leaves it deleted twice.
template <class TWidget> class TOwned {
public:
    template <class... TArgs>
    explicit TOwned(TArgs&&... args) : m_pWidget(new TWidget(std::forward<TArgs>(args)...)) {}
    ~TOwned() { delete m_pWidget.data(); }
    TOwned(const TOwned&) = delete;
    TOwned& operator=(const TOwned&) = delete;

    TWidget* get() const { return m_pWidget.data(); }
    TWidget* operator->() const { return m_pWidget.data(); }
    // False once the dialog went with its parent.
    bool Alive() const { return !m_pWidget.isNull(); }

private:
    QPointer<TWidget> m_pWidget;
};

#if defined(KV_HAVE_XCB)
// A top-level window of ours that another X client destroyed (a tool's "close" that destroys
// the window) is closed as its close box closes it: the frame asks the program to close, and a
// dialog ends its wait. Otherwise the program would live on with no window, holding its
// single-instance lock, or behind a modal box that no one can see or answer.
//
// The window manager gives the focus to the frame as soon as the dialog's window is gone,
// before the dialog has ended: Qt then refuses to activate the frame, which the dialog still
// blocks, and is not told again once it is free, so the frame would take no keys. The watch
// remembers which of our windows the server last focused and activates it after the close.
class TDestroyedWindowWatch : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        switch (event->response_type & 0x7F) {
        case XCB_FOCUS_IN: {
            const auto* focus = static_cast<const xcb_focus_in_event_t*>(message);
            if (focus->detail != XCB_NOTIFY_DETAIL_POINTER)
                m_focused = focus->event;
            break;
        }
        case XCB_FOCUS_OUT: {
            const auto* focus = static_cast<const xcb_focus_out_event_t*>(message);
            if (focus->event == m_focused && focus->detail != XCB_NOTIFY_DETAIL_POINTER)
                m_focused = 0;
            break;
        }
        case XCB_DESTROY_NOTIFY: {
            const auto* destroyed = static_cast<const xcb_destroy_notify_event_t*>(message);
            if (QWidget* widget = QWidget::find(destroyed->window); widget && widget->isWindow())
                QTimer::singleShot(0, widget, [this, widget] {
                    widget->close();
                    ActivateTheFocused();
                });
            break;
        }
        default:
            break;
        }
        return false;
    }

private:
    void ActivateTheFocused() const {
        if (QApplication::activeWindow() != nullptr)
            return;
        QWidget* focused = QWidget::find(m_focused);
        if (focused == nullptr || !focused->isWindow() || !focused->isVisible())
            return;
        if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != focused)
            return;
        QApplication::setActiveWindow(focused);
    }

    xcb_window_t m_focused = 0;
};
#endif

} // namespace

struct QtDisplay::TFrame {
    TQtFrame* window = nullptr;
    std::vector<QLabel*> panes;
    QString title;                // as the program gave it
    std::string file;             // as the program names it
    QString path;                 // its whole path
    QMenu* recent = nullptr;      // the recent files, after the item that opens a file
    QTextBrowser* pane = nullptr; // the message pane, the client area
    UINT nOpenCommand = 0;
};

QtDisplay::QtDisplay(int& argc, char** argv) {
    if (QApplication::instance() == nullptr)
        m_pOwnedApp = std::make_unique<QApplication>(argc, argv);
    // Qt takes the user's locale for C's functions too; numbers in files stay in "C".
    std::setlocale(LC_NUMERIC, "C");
    m_pWaker = new TWaker();
#if defined(KV_HAVE_XCB)
    m_pWindowWatch = std::make_unique<TDestroyedWindowWatch>();
    QCoreApplication::instance()->installNativeEventFilter(m_pWindowWatch.get());
#endif
}

QtDisplay::~QtDisplay() {
    // The windows a frame's window holds go with it; those still open beside it go here.
    delete m_pProgress.data();
    delete m_pResults.data();
    delete m_pSplash.data();
    for (auto& [hwnd, frame] : m_frames)
        delete frame->window;
    m_frames.clear();
    delete m_pWaker;
    if (m_pWindowWatch)
        QCoreApplication::instance()->removeNativeEventFilter(m_pWindowWatch.get());
}

QtDisplay::TFrame& QtDisplay::Frame(HWND frame) {
    auto& slot = m_frames[frame];
    if (!slot) {
        slot = std::make_unique<TFrame>();
        slot->window = new TQtFrame(frame);
        slot->window->onDrop = [this, frame](const QString& path) {
            // Not while a run or a dialog holds the program: the drop would wait unseen.
            if (m_pProgress || QApplication::activeModalWidget() != nullptr) {
                QApplication::beep();
                return;
            }
            OpenThroughCommand(frame, path);
        };
        // The client area shows the window background, as the frame's class asks, and holds
        // the message pane: read-only, its lines kept to a bound, a results file opened on a
        // click.
        auto* client = new QWidget(slot->window);
        client->setAutoFillBackground(true);
        QPalette palette = client->palette();
        palette.setColor(QPalette::Window, Colour(GetSysColor(COLOR_WINDOW)));
        palette.setColor(QPalette::Base, Colour(GetSysColor(COLOR_WINDOW)));
        client->setPalette(palette);
        auto* layout = new QVBoxLayout(client);
        layout->setContentsMargins(2, 2, 2, 2);
        auto* pane = new QTextBrowser(client);
        pane->setObjectName("MessagePane");
        pane->setReadOnly(true);
        pane->setOpenLinks(false);
        pane->document()->setMaximumBlockCount(kPaneLines);
        pane->setLineWrapMode(QTextEdit::WidgetWidth);
        pane->setPalette(palette);
        layout->addWidget(pane);
        QObject::connect(pane, &QTextBrowser::anchorClicked,
                         [](const QUrl& url) { QDesktopServices::openUrl(url); });
        slot->window->setCentralWidget(client);
        slot->pane = pane;
    }
    return *slot;
}

QMainWindow* QtDisplay::FrameWindow(HWND frame) const {
    auto it = m_frames.find(frame);
    return it != m_frames.end() ? it->second->window : nullptr;
}

std::vector<QLabel*> QtDisplay::PaneLabels(HWND frame) const {
    auto it = m_frames.find(frame);
    return it != m_frames.end() ? it->second->panes : std::vector<QLabel*>();
}

QWidget* QtDisplay::OwnerWidget(HWND owner) const {
    for (HWND h = owner; h != nullptr; h = GetParent(h))
        if (QMainWindow* window = FrameWindow(h))
            return window;
    return nullptr;
}

void QtDisplay::Style(QWidget* dialog) const {
    if (m_pDialogPalette)
        dialog->setPalette(*m_pDialogPalette);
}

void QtDisplay::SetFrameMenu(HWND frame, const std::vector<TDisplayMenuPopup>& menu) {
    TFrame& f = Frame(frame);
    QMenuBar* bar = f.window->menuBar();
    bar->clear();
    f.recent = nullptr;
    for (const TDisplayMenuPopup& popup : menu) {
        QMenu* shown = bar->addMenu(Text(popup.text));
        for (const TDisplayMenuItem& item : popup.items) {
            if (item.bSeparator) {
                shown->addSeparator();
                continue;
            }
            QAction* action = shown->addAction(Text(item.text));
            action->setEnabled(item.bEnabled);
            // The keys are shown by Qt beside the text, which stays as the resource has it.
            QList<QKeySequence> keys;
            for (const std::string& key : item.keys)
                keys << QKeySequence(Text(key), QKeySequence::PortableText);
            action->setShortcuts(keys);
            const UINT id = item.nId;
            // A key, like a pick, is held back with the menu while a run goes on.
            QObject::connect(action, &QAction::triggered, [frame, id, bar] {
                if (bar->isEnabled())
                    PostMessageA(frame, WM_COMMAND, id, 0);
            });
            // The recent files follow the item that opens a file, where a user looks for them.
            if (keys.contains(QKeySequence(QKeySequence::Open)) && f.recent == nullptr) {
                f.nOpenCommand = id;
                f.recent = shown->addMenu("Open &Recent");
                f.recent->setObjectName("RecentFiles");
                ShowRecent(f);
            }
        }
    }
}

void QtDisplay::SetStatusPanes(HWND frame, const std::vector<TDisplayPane>& panes) {
    TFrame& f = Frame(frame);
    QStatusBar* bar = f.window->statusBar();
    for (QLabel* label : f.panes) {
        bar->removeWidget(label);
        delete label;
    }
    f.panes.clear();
    // No message pane: the status bar never shows menu prompts.
    bar->setSizeGripEnabled(true);
    for (const TDisplayPane& pane : panes) {
        auto* label = new QLabel(bar);
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        label->setTextFormat(Qt::PlainText);
        if (pane.bStretch) {
            label->setMinimumWidth(1);
            bar->addWidget(label, 1);
        } else {
            label->setFixedWidth(pane.nWidth);
            bar->addWidget(label, 0);
        }
        f.panes.push_back(label);
    }
}

void QtDisplay::SetFrameFile(HWND frame, const std::string& file) {
    auto it = m_frames.find(frame);
    if (it == m_frames.end() || it->second->file == file)
        return;
    TFrame& f = *it->second;
    f.file = file;
    // A relative name is the program's, in its current folder.
    f.path = file.empty() ? QString() : QFileInfo(Text(file)).absoluteFilePath();
    ShowTitle(f);
    if (!f.panes.empty())
        f.panes[0]->setToolTip(f.path);
    if (!f.path.isEmpty() && QFileInfo(f.path).isFile())
        AddRecent(f.path);
}

void QtDisplay::AppendMessageLine(HWND frame, const std::string& line, const std::string& link) {
    auto it = m_frames.find(frame);
    if (it == m_frames.end() || it->second->pane == nullptr)
        return;
    QTextBrowser* pane = it->second->pane;
    QString html = Text(line).toHtmlEscaped();
    if (!link.empty()) {
        // The file named is the link; a relative name is the program's, in its current folder.
        const QString shown = Text(link).toHtmlEscaped();
        const QString url = QUrl::fromLocalFile(QFileInfo(Text(link)).absoluteFilePath())
                                .toString(QUrl::FullyEncoded);
        const int at = html.lastIndexOf(shown);
        if (at >= 0)
            html.replace(at, shown.size(),
                         "<a href=\"" + url.toHtmlEscaped() + "\">" + shown + "</a>");
    }
    // The view follows the newest line, unless the user has scrolled back to read.
    QScrollBar* bar = pane->verticalScrollBar();
    const bool bAtEnd = bar->value() >= bar->maximum();
    pane->append(html);
    if (bAtEnd)
        bar->setValue(bar->maximum());
}

QTextBrowser* QtDisplay::MessagePane(HWND frame) const {
    auto it = m_frames.find(frame);
    return it != m_frames.end() ? it->second->pane : nullptr;
}

void QtDisplay::ShowTitle(TFrame& f) {
    f.window->setWindowFilePath(f.path);
    f.window->setWindowTitle(f.path.isEmpty() ? f.title
                                              : QFileInfo(f.path).fileName() +
                                                    QString::fromUtf8(" \u2014 ") + f.title);
}

QStringList QtDisplay::RecentFiles() {
    QStringList files = TSettings().value("recent/files").toStringList();
    files.removeAll(QString());
    while (files.size() > kRecentFiles)
        files.removeLast();
    return files;
}

void QtDisplay::AddRecent(const QString& path) {
    QStringList files = RecentFiles();
    if (!files.isEmpty() && files.first() == path)
        return;
    files.removeAll(path);
    files.prepend(path);
    while (files.size() > kRecentFiles)
        files.removeLast();
    TSettings().setValue("recent/files", files);
    for (auto& [hwnd, frame] : m_frames)
        ShowRecent(*frame);
}

void QtDisplay::RemoveRecent(const QString& path) {
    QStringList files = RecentFiles();
    files.removeAll(path);
    TSettings().setValue("recent/files", files);
    for (auto& [hwnd, frame] : m_frames)
        ShowRecent(*frame);
}

void QtDisplay::ShowRecent(TFrame& f) {
    if (f.recent == nullptr)
        return;
    f.recent->clear();
    const QStringList files = RecentFiles();
    f.recent->setEnabled(!files.isEmpty());
    HWND frame = nullptr;
    for (auto& [hwnd, slot] : m_frames)
        if (slot.get() == &f)
            frame = hwnd;
    for (int i = 0; i < files.size(); ++i) {
        // "&1 model.acf": numbered as such lists are, the whole path in the tooltip.
        QString name = QFileInfo(files[i]).fileName();
        name.replace('&', "&&");
        QAction* action = f.recent->addAction(QString("&%1 %2").arg(i + 1).arg(name));
        action->setToolTip(files[i]);
        action->setStatusTip(files[i]);
        action->setData(files[i]);
        const QString path = files[i];
        QObject::connect(action, &QAction::triggered,
                         [this, frame, path] { OpenThroughCommand(frame, path); });
    }
    f.recent->setToolTipsVisible(true);
    if (!files.isEmpty()) {
        f.recent->addSeparator();
        QAction* clear = f.recent->addAction("&Clear the List");
        QObject::connect(clear, &QAction::triggered, [this] {
            TSettings().remove("recent/files");
            for (auto& [hwnd, slot] : m_frames)
                ShowRecent(*slot);
        });
    }
}

void QtDisplay::OpenThroughCommand(HWND frame, const QString& path) {
    auto it = m_frames.find(frame);
    if (it == m_frames.end() || it->second->nOpenCommand == 0)
        return;
    m_pendingOpen = path;
    PostMessageA(frame, WM_COMMAND, it->second->nOpenCommand, 0);
}

void QtDisplay::ShowFrame(HWND frame, const std::string& title, int nCmdShow) {
    TFrame& f = Frame(frame);
    f.title = Text(title);
    ShowTitle(f);
    if (const char* const* xpm = KvIconImage(KvGetClassIcon(frame)))
        f.window->setWindowIcon(QIcon(QPixmap(xpm)));
    if (nCmdShow == SW_HIDE) {
        f.window->hide();
        return;
    }
    // The size and place the frame had when it last closed; else the system's default size for
    // a new frame, a good part of the screen, placed by the window manager.
    if (!f.window->isVisible() &&
        !f.window->restoreGeometry(TSettings().value("frame/geometry").toByteArray())) {
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QSize area = screen->availableSize();
            f.window->resize(std::max(640, area.width() * 3 / 5),
                             std::max(400, area.height() * 3 / 5));
        }
    }
    f.window->show();
}

void QtDisplay::DestroyFrame(HWND frame) {
    auto it = m_frames.find(frame);
    if (it == m_frames.end())
        return;
    if (it->second->window->isVisible())
        TSettings().setValue("frame/geometry", it->second->window->saveGeometry());
    it->second->window->hide();
    delete it->second->window;
    m_frames.erase(it);
}

void QtDisplay::SetPaneText(HWND frame, int nIndex, const std::string& text) {
    auto it = m_frames.find(frame);
    if (it == m_frames.end() || nIndex < 0 || nIndex >= static_cast<int>(it->second->panes.size()))
        return;
    it->second->panes[nIndex]->setText(Text(text));
}

void QtDisplay::Invalidate(HWND window, bool) {
    if (QMainWindow* frame = FrameWindow(window)) {
        frame->update();
        return;
    }
    // A child of the frame: its status bar.
    if (QMainWindow* frame = FrameWindow(GetParent(window)))
        frame->statusBar()->update();
}

int QtDisplay::ShowMessageBox(HWND owner, const std::string& text, const std::string& caption,
                              UINT uType) {
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (uType & MB_ICONMASK) {
    case MB_ICONSTOP:
        icon = QMessageBox::Critical;
        break;
    case MB_ICONQUESTION:
        icon = QMessageBox::Question;
        break;
    case MB_ICONEXCLAMATION:
        icon = QMessageBox::Warning;
        break;
    case MB_ICONINFORMATION:
        icon = QMessageBox::Information;
        break;
    default:
        break;
    }
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    switch (uType & MB_TYPEMASK) {
    case MB_YESNO:
        buttons = QMessageBox::Yes | QMessageBox::No;
        break;
    case MB_OKCANCEL:
        buttons = QMessageBox::Ok | QMessageBox::Cancel;
        break;
    default:
        break;
    }
    TOwned<QMessageBox> box(icon, Text(caption), Text(text), buttons, OwnerWidget(owner));
    if ((uType & MB_DEFMASK) == MB_DEFBUTTON2)
        box->setDefaultButton((uType & MB_TYPEMASK) == MB_YESNO ? QMessageBox::No
                                                                : QMessageBox::Cancel);
    Style(box.get());
    const int nPressed = box->exec();
    if (!box.Alive()) // gone with its owner: the answer that does nothing
        return (uType & MB_TYPEMASK) == MB_YESNO      ? IDNO
               : (uType & MB_TYPEMASK) == MB_OKCANCEL ? IDCANCEL
                                                      : IDOK;
    switch (nPressed) {
    case QMessageBox::Yes:
        return IDYES;
    case QMessageBox::No:
        return IDNO;
    case QMessageBox::Cancel:
        return IDCANCEL;
    default:
        return IDOK;
    }
}

std::vector<std::string> QtDisplay::NameFilters(const TDisplayFileRequest& request) {
    std::vector<std::string> filters;
    for (const auto& [description, patterns] : request.filter) {
        std::string qtPatterns;
        size_t start = 0;
        while (start <= patterns.size()) {
            size_t semicolon = patterns.find(';', start);
            std::string pattern = patterns.substr(
                start, semicolon == std::string::npos ? std::string::npos : semicolon - start);
            if (pattern == "*.*")
                pattern = "*";
            if (!pattern.empty())
                qtPatterns += (qtPatterns.empty() ? "" : " ") + pattern;
            if (semicolon == std::string::npos)
                break;
            start = semicolon + 1;
        }
        // Qt reads the patterns from the parentheses that end the text.
        std::string text = description;
        size_t open = text.rfind('(');
        if (open != std::string::npos && text.back() == ')')
            text = text.substr(0, open);
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        filters.push_back(text + " (" + qtPatterns + ")");
    }
    return filters;
}

bool QtDisplay::OpenFile(HWND owner, const TDisplayFileRequest& request, std::string& path) {
    const QString title = Text(request.title.empty() ? "Open" : request.title);
    // A recent file picked or a file dropped: the dialog's answer is given already.
    if (!m_pendingOpen.isEmpty()) {
        const QString pending = m_pendingOpen;
        m_pendingOpen.clear();
        if ((request.dwFlags & OFN_FILEMUSTEXIST) && !QFileInfo(pending).isFile()) {
            RemoveRecent(pending);
            TOwned<QMessageBox> box(QMessageBox::Warning, title,
                                    pending + "\nThe file is no longer there.", QMessageBox::Ok,
                                    OwnerWidget(owner));
            Style(box.get());
            box->exec();
            return false;
        }
        path = Bytes(pending);
        return true;
    }
    TSettings settings;
    TOwned<QFileDialog> dialog(OwnerWidget(owner), title);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    // Its size, columns and view as the user left them; the first time, wide enough for whole
    // columns.
    dialog->setViewMode(QFileDialog::Detail);
    if (!dialog->restoreState(settings.value("open/state").toByteArray()))
        dialog->setViewMode(QFileDialog::Detail);
    if (!dialog->restoreGeometry(settings.value("open/geometry").toByteArray()))
        dialog->resize(860, 520);
    if (auto* tree = dialog->findChild<QTreeView*>("treeView")) {
        QHeaderView* header = tree->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(QHeaderView::ResizeToContents);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
    }
    // Where the current file is; else the folder Open last took a file from.
    const QString lastFolder = settings.value("open/folder").toString();
    if (!request.initialFolder.empty())
        dialog->setDirectory(Text(request.initialFolder));
    else if (!lastFolder.isEmpty() && QFileInfo(lastFolder).isDir())
        dialog->setDirectory(lastFolder);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode((request.dwFlags & OFN_FILEMUSTEXIST) ? QFileDialog::ExistingFile
                                                              : QFileDialog::AnyFile);
    // Patterns match in any letter case, as on Windows: "model.acf" shows under "*.ACF".
    dialog->setFilter(dialog->filter() & ~QDir::CaseSensitive);
    QStringList filters;
    for (const std::string& filter : NameFilters(request))
        filters << Text(filter);
    dialog->setNameFilters(filters);
    if (request.nFilterIndex >= 1 && request.nFilterIndex <= filters.size())
        dialog->selectNameFilter(filters[request.nFilterIndex - 1]);
    if (!request.defaultExtension.empty())
        dialog->setDefaultSuffix(Text(request.defaultExtension));
    if (!request.initialName.empty())
        dialog->selectFile(Text(request.initialName));
    Style(dialog.get());
    const bool bAccepted = dialog->exec() == QDialog::Accepted;
    if (!dialog.Alive())
        return false;
    settings.setValue("open/geometry", dialog->saveGeometry());
    settings.setValue("open/state", dialog->saveState());
    if (!bAccepted || dialog->selectedFiles().isEmpty())
        return false;
    path = Bytes(dialog->selectedFiles().first());
    settings.setValue("open/folder", QFileInfo(Text(path)).absolutePath());
    return true;
}

void QtDisplay::Splash(HWND, const std::string& title, const std::string& text) {
    QPixmap picture(420, 160);
    picture.fill(m_pDialogPalette ? m_pDialogPalette->color(QPalette::Window)
                                  : QColor(192, 192, 192));
    {
        QPainter painter(&picture);
        painter.setPen(Qt::black);
        QFont font = painter.font();
        font.setPointSize(font.pointSize() + 6);
        font.setBold(true);
        painter.setFont(font);
        painter.drawText(QRect(16, 16, 388, 40), Qt::AlignLeft | Qt::AlignVCenter, Text(title));
        font.setPointSize(font.pointSize() - 6);
        font.setBold(false);
        painter.setFont(font);
        painter.drawText(QRect(16, 64, 388, 80), Qt::AlignLeft | Qt::TextWordWrap, Text(text));
    }
    // A top-level window of its own: it deletes itself when it closes, or goes with the display.
    delete m_pSplash.data();
    auto* splash = new QSplashScreen(picture);
    m_pSplash = splash;
    splash->setAttribute(Qt::WA_DeleteOnClose);
    splash->show();
    QTimer::singleShot(2500, splash, &QWidget::close);
}

void QtDisplay::About(HWND owner, const std::string& title, const std::string& text) {
    TOwned<QMessageBox> box(QMessageBox::Information, Text(title), Text(text), QMessageBox::Ok,
                            OwnerWidget(owner));
    Style(box.get());
    box->exec();
}

bool QtDisplay::EditForm(HWND owner, TDisplayForm& form) {
    TOwned<QDialog> dialog(OwnerWidget(owner));
    // The title names the file being edited: the owner frame's.
    QString title = Text(form.title);
    for (HWND h = owner; h != nullptr; h = GetParent(h))
        if (auto it = m_frames.find(h); it != m_frames.end() && !it->second->path.isEmpty()) {
            title += QString::fromUtf8(" \u2014 ") + QFileInfo(it->second->path).fileName();
            break;
        }
    dialog->setWindowTitle(title);
    dialog->setObjectName("SettingsForm");
    // Wide enough for the title and for a refused value's reason on one line or two.
    dialog->setMinimumWidth(460);
    auto* layout = new QVBoxLayout(dialog.get());
    if (!form.note.empty()) {
        auto* note = new QLabel(Text(form.note), dialog.get());
        note->setObjectName("FormNote");
        note->setWordWrap(true);
        layout->addWidget(note);
    }
    auto* fields = new QFormLayout();
    layout->addLayout(fields);
    std::vector<QWidget*> editors;
    for (TDisplayFormField& field : form.fields) {
        switch (field.kind) {
        case TDisplayFormField::Text: {
            auto* edit = new QLineEdit(Text(field.value), dialog.get());
            edit->setObjectName(Text(field.label));
            edit->setToolTip(Text(field.help));
            fields->addRow(Text(field.label), edit);
            editors.push_back(edit);
            if (field.bNumber)
                CheckAsTyped(field, edit, fields);
            break;
        }
        case TDisplayFormField::Choice: {
            auto* combo = new QComboBox(dialog.get());
            combo->setObjectName(Text(field.label));
            for (const std::string& choice : field.choices)
                combo->addItem(Text(choice));
            combo->setCurrentIndex(field.nChoice);
            combo->setToolTip(Text(field.help));
            fields->addRow(Text(field.label), combo);
            editors.push_back(combo);
            break;
        }
        case TDisplayFormField::Check: {
            auto* check = new QCheckBox(Text(field.label), dialog.get());
            check->setObjectName(Text(field.label));
            check->setChecked(field.bChecked);
            check->setToolTip(Text(field.help));
            fields->addRow(QString(), check);
            editors.push_back(check);
            break;
        }
        }
    }
    auto* buttons =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog.get());
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog.get(), &QDialog::reject);
    // OK takes the form only when every typed value is usable; a bad one is named and kept.
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog.get(), [&] {
        for (size_t i = 0; i < form.fields.size(); ++i) {
            const TDisplayFormField& field = form.fields[i];
            if (field.kind != TDisplayFormField::Text || !field.validate)
                continue;
            auto* edit = static_cast<QLineEdit*>(editors[i]);
            const std::string typed = Bytes(edit->text());
            const std::string reason = field.validate(typed);
            if (!reason.empty()) {
                TOwned<QMessageBox> box(QMessageBox::Warning, dialog->windowTitle(),
                                        Text(field.label + ": '" + typed + "' is " + reason + "."),
                                        QMessageBox::Ok, dialog.get());
                Style(box.get());
                box->exec();
                if (!dialog.Alive())
                    return;
                edit->setFocus();
                edit->selectAll();
                return;
            }
        }
        if (form.validate) {
            TDisplayForm answers = form;
            CollectAnswers(answers, editors);
            const std::string reason = form.validate(answers);
            if (!reason.empty()) {
                TOwned<QMessageBox> box(QMessageBox::Warning, dialog->windowTitle(), Text(reason),
                                        QMessageBox::Ok, dialog.get());
                Style(box.get());
                box->exec();
                return;
            }
        }
        dialog->accept();
    });
    Style(dialog.get());
    if (dialog->exec() != QDialog::Accepted || !dialog.Alive())
        return false;
    CollectAnswers(form, editors);
    return true;
}

void QtDisplay::CheckAsTyped(const TDisplayFormField& field, QLineEdit* edit, QFormLayout* fields) {
    // Only what can begin a number in the "C" locale the file is written in can be typed; the
    // file knows no group separators.
    QLocale numbers = QLocale::c();
    numbers.setNumberOptions(QLocale::RejectGroupSeparator);
    if (field.bInteger) {
        auto* validator = new QIntValidator(edit);
        validator->setLocale(numbers);
        edit->setValidator(validator);
    } else {
        auto* validator = new QDoubleValidator(edit);
        validator->setLocale(numbers);
        validator->setNotation(QDoubleValidator::ScientificNotation);
        edit->setValidator(validator);
    }
    // A value the engine would refuse is marked at its field, with the reason below it.
    auto* reason = new QLabel(edit->parentWidget());
    reason->setObjectName(edit->objectName() + " refused");
    reason->setTextFormat(Qt::PlainText);
    reason->setWordWrap(true);
    QPalette palette = reason->palette();
    palette.setColor(QPalette::WindowText, QColor(192, 0, 0));
    reason->setPalette(palette);
    reason->hide();
    fields->addRow(QString(), reason);
    const auto check = field.validate;
    const auto mark = [edit, reason, check](const QString& text) {
        const std::string why = check ? check(Bytes(text)) : std::string();
        edit->setStyleSheet(why.empty() ? QString() : "QLineEdit { border: 1px solid #c00000; }");
        reason->setText(why.empty() ? QString() : "'" + text + "' is " + Text(why) + ".");
        reason->setVisible(!why.empty());
    };
    QObject::connect(edit, &QLineEdit::textChanged, reason, mark);
    mark(edit->text());
}

void QtDisplay::CollectAnswers(TDisplayForm& form, const std::vector<QWidget*>& editors) {
    for (size_t i = 0; i < form.fields.size(); ++i) {
        TDisplayFormField& field = form.fields[i];
        switch (field.kind) {
        case TDisplayFormField::Text:
            field.value = Bytes(static_cast<QLineEdit*>(editors[i])->text());
            break;
        case TDisplayFormField::Choice:
            field.nChoice = static_cast<QComboBox*>(editors[i])->currentIndex();
            break;
        case TDisplayFormField::Check:
            field.bChecked = static_cast<QCheckBox*>(editors[i])->isChecked();
            break;
        }
    }
}

int QtDisplay::Choose(HWND owner, const std::string& title, const std::string& text,
                      const std::vector<std::string>& choices) {
    TOwned<QMessageBox> box(QMessageBox::Question, Text(title), Text(text), QMessageBox::NoButton,
                            OwnerWidget(owner));
    std::vector<QAbstractButton*> buttons;
    // Each choice gets a mnemonic of its own: its first letter that no other button has.
    QString taken = "c"; // Cancel's
    for (const std::string& choice : choices) {
        QString text = Text(choice);
        if (!text.contains('&')) {
            for (int i = 0; i < text.size(); ++i)
                if (text[i].isLetter() && !taken.contains(text[i].toLower())) {
                    taken += text[i].toLower();
                    text.insert(i, '&');
                    break;
                }
        }
        buttons.push_back(box->addButton(text, QMessageBox::AcceptRole));
    }
    box->addButton(QMessageBox::Cancel);
    Style(box.get());
    box->exec();
    if (!box.Alive())
        return -1;
    for (size_t i = 0; i < buttons.size(); ++i)
        if (box->clickedButton() == buttons[i])
            return static_cast<int>(i);
    return -1;
}

void QtDisplay::SetDialogColors(COLORREF background, COLORREF text) {
    QPalette palette = QApplication::palette();
    for (QPalette::ColorRole role : {QPalette::Window, QPalette::Button})
        palette.setColor(role, Colour(background));
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
        palette.setColor(role, Colour(text));
    m_pDialogPalette = std::make_unique<QPalette>(palette);
}

void QtDisplay::WaitForEvents() {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void QtDisplay::ProcessPendingEvents() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void QtDisplay::Wake() {
    // Posting is safe from any thread and wakes Qt's wait.
    QCoreApplication::postEvent(m_pWaker, new QEvent(QEvent::User));
}

void QtDisplay::Beep(UINT) {
    QApplication::beep();
}

void QtDisplay::BeginProgress(HWND owner, const std::string& title) {
    // Owned by the frame's window; one the frame's destruction left here goes first.
    EndProgress();
    m_pendingOpen.clear();
    QWidget* frame = OwnerWidget(owner);
    auto* progress = new TQtProgress(Text(title), "Cancel", 0, 1000, frame);
    m_pProgress = progress;
    progress->setObjectName("RunProgress");
    progress->setWindowTitle(Text(title));
    progress->setMinimumDuration(300);
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    progress->setMinimumWidth(420);
    // Cancel, Esc and the close box come here: cancel at once, or ask first.
    QObject::disconnect(progress, &QProgressDialog::canceled, nullptr, nullptr);
    QObject::connect(progress, &QProgressDialog::canceled, progress, [this] { AskToCancel(); });
    Style(progress);
    // The frame's menu is held back while the run goes on, but not the frame itself: a
    // window-modal dialog would have the frame's close dropped unseen, and the close must reach
    // the program, which holds it until the run ends.
    m_pProgressFrame = qobject_cast<QMainWindow*>(frame);
    if (m_pProgressFrame)
        m_pProgressFrame->menuBar()->setEnabled(false);
    m_progressStarted = std::chrono::steady_clock::now();
    m_bCancelAsked = false;
    m_progressText.clear();
    m_progressNote.clear();
    progress->setValue(0);
}

void QtDisplay::AskToCancel() {
    const auto elapsed = std::chrono::steady_clock::now() - m_progressStarted;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    if (ms < kDisplayCancelAsksAfterMs) {
        m_bCancelAsked = true;
        return;
    }
    if (m_pCancelQuestion || !m_pProgress)
        return;
    // The run goes on while the question waits; it goes with the progress when the run ends.
    auto* box = new QMessageBox(QMessageBox::Question, Text(kDisplayCancelCaption),
                                Text(DisplayCancelQuestion(static_cast<int>(ms / 1000))),
                                QMessageBox::Yes | QMessageBox::No, m_pProgress);
    box->setObjectName("CancelQuestion");
    box->setDefaultButton(QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose);
    Style(box);
    QObject::connect(box, &QMessageBox::finished, box, [this](int nAnswer) {
        if (nAnswer == QMessageBox::Yes)
            m_bCancelAsked = true;
    });
    m_pCancelQuestion = box;
    box->open();
}

void QtDisplay::ShowProgressText() {
    if (!m_pProgress)
        return;
    m_pProgress->setLabelText(
        Text(m_progressNote.empty() ? m_progressText : m_progressText + "\n" + m_progressNote));
}

bool QtDisplay::UpdateProgress(const std::string& text, double fraction) {
    if (!m_pProgress)
        return true;
    m_progressText = text;
    ShowProgressText();
    m_pProgress->setValue(static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 1000.0));
    return !m_bCancelAsked;
}

void QtDisplay::NoteProgress(const std::string& note) {
    m_progressNote = note;
    ShowProgressText();
}

void QtDisplay::EndProgress() {
    delete m_pProgress.data();
    if (m_pProgressFrame)
        m_pProgressFrame->menuBar()->setEnabled(true);
    m_pProgressFrame = nullptr;
}

void QtDisplay::ShowResults(HWND owner, const TDisplayResults& results) {
    // Owned by the frame's window, as a window beside it; the next results replace these.
    delete m_pResults.data();
    auto* window = new TQtResultsWindow(results, OwnerWidget(owner));
    m_pResults = window;
    Style(window);
    window->show();
}

QWidget* QtDisplay::ResultsWindow() const {
    return m_pResults.data();
}
