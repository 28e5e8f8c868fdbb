/*
 * Keeps the ordered clip list of the video maker and shows it two ways: as an editable table of
 * cells and as a timeline header of bars sized by duration, with transition markers at the joins.
 * Copy, cut and paste build VideoUtils jobs and hand them to runEdit, which joins their results
 * and then rewrites arrVideoList_, the clipboard clip tmpVideo_ and the visible rows. After each
 * change to the list, setTimelinePosition must run so the timeline matches it again. releaseFile
 * deletes a clip's file only when neither the list nor the clipboard still uses its URL.
 * pickingFor_ tracks the clip whose transition the picker sheet is editing, and clipReplaced keeps
 * it current.
 */
#include "video-maker/VideoView.h"

#include "platform/foundation/Device.h"
#include "platform/foundation/FileOps.h"
#include "platform/foundation/Job.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Resources.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Control.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Popover.h"
#include "platform/ui/Window.h"
#include "shell/Utils.h"
#include "video-maker/Marker.h"
#include "video-maker/SpanPlayer.h"
#include "video-maker/TransitionPicker.h"
#include "video-maker/Transitions.h"
#include "video-maker/VideoUtils.h"

#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <utility>

namespace {

// The marks of a clip's span by its selection style: the range, the extra range, or none.
std::pair<float, float> spanOf(const VideoObject& v)
{
    // Style 1 gives the left and right marks and style 2 the start and end marks; any other style
    // gives {0, 0}, including style 0 (a single mark), and callers read that as no span.
    switch (v.iSelectStyle()) {
    case 1:
        return {v.leftSelect(), v.rightSelect()};
    case 2:
        return {v.startSelect(), v.endSelect()};
    default:
        return {0.f, 0.f};
    }
}

// The size is set in pixels, not points, so text keeps the same pixel height at any screen scale.
QFont helvetica(const char* face, int pixels)
{
    QFont f{QLatin1String(face)};
    f.setPixelSize(pixels);
    return f;
}

double screenWidth() { return fnd::Device::screenSize().width(); }

// Gives the separator's width: 2 on a scale of 1 or less, otherwise the scale itself, so a scale
// of 3 gives 3.
double hairline()
{
    const qreal scale = fnd::Device::screenScale();
    return scale <= 1 ? 2.0 : double(scale);
}

// The jobs of one edit: each clip lands in its slot on the main queue; the last runs `done`.
struct Join {
    // Jobs still to end; runEdit sets it to the job count, and clips has one slot per job.
    size_t left = 0;
    std::vector<VideoObjectRef> clips;
    std::function<void(const std::vector<VideoObjectRef>&)> done;
    void arrive(size_t slot, const VideoObjectRef& clip)
    {
        clips[slot] = clip;
        // std::exchange takes done and leaves null in its place, so it runs once and the captures
        // it holds are freed after that call.
        if (--left == 0)
            std::exchange(done, nullptr)(clips);
    }
};

} // namespace

// Sized to the screen width and 400 high, then built through awakeFromNib, which calls setupUI.
VideoView::VideoView(QWidget* parent) : ui::View(parent)
{
    resize(int(screenWidth()), 400);
    awakeFromNib();
}

VideoView::~VideoView()
{
    // Deletes the sheet only while the guarded pointer still refers to it.
    if (transitionPickerSheet_)
        delete transitionPickerSheet_.data();
}

void VideoView::awakeFromNib() { setupUI(); }

// Builds in this order: the add button, the hidden timeline, the modal player panel, then the
// table, and lays them out last.
void VideoView::setupUI()
{
    const int W = int(screenWidth());
    backgroundColor_ = Utils::colorWithRGBHex(0xecf0f1);
    setBackgroundColor(backgroundColor_);

    // The add button, shown while the list is empty.
    btnAddVideo_ = new ui::Button(ui::ButtonType::Custom, this);
    btnAddVideo_->setTitle_forState(QStringLiteral("Click here to add \nVideo"), ui::StateNormal);
    btnAddVideo_->setTitleFont(helvetica("HelveticaNeue-Light", 30));
    btnAddVideo_->setTitleColor_forState(Qt::gray, ui::StateNormal);
    btnAddVideo_->setTitleColor_forState(Qt::lightGray, ui::StateHighlighted);
    btnAddVideo_->addTarget_action_forControlEvents(this, [this](ui::Control*) { touchImport(); }, ui::TouchUpInside);

    buildTimeline();

    // The player panel, shown in a modal panel over the screen.
    float s = float(std::min(fnd::Device::screenSize().width(), fnd::Device::screenSize().height()) - 70);
    if (fnd::Device::isTablet())
        s = 500;
    modalPanel_ = new ui::ModalPanel(this);
    modalPanel_->closeButton()->hide();
    // An alpha of 0.55 * 255 = 140.25, which rounds to 140.
    modalPanel_->setBackgroundColor(QColor(0, 0, 0, int(std::lround(0.55 * 255))));
    modalPanel_->contentView()->setBackgroundColor(Qt::black);
    videoPlayerView_ = new SpanPlayer(s, modalPanel_->contentView());
    videoPlayerView_->setCloseHandler([this] { modalPanel_->dismissAnimated(true); });

    tblListView_ = new ui::TableView(ui::TableViewStyle::Plain, this);
    tblListView_->setTableFooterView(new ui::View);
    tblListView_->registerClass_forCellReuseIdentifier(
        [](const QString& id) -> ui::TableViewCell* { return new VideoCell(id); }, VideoCell::kReuseIdentifier);
    tblListView_->setBackgroundColor(backgroundColor_);
    tblListView_->setDelegate(this);
    tblListView_->setDataSource(this);
    tblListView_->setEditing(true);   // rows can be dragged to a new place
    tblListView_->setAllowsSelectionDuringEditing(false);
    (void)W;
    layoutSubviews();
}

// Each child is null-checked because this may run before setupUI has made it; the table fills the
// view and the button sits 20 in from every edge.
void VideoView::layoutSubviews()
{
    if (tblListView_)
        tblListView_->setGeometry(rect());
    if (btnAddVideo_)
        btnAddVideo_->setGeometry(rect().adjusted(20, 20, -20, -20));
}

// A 100-high header: the title fills 0 to 20, the bars and markers go in the content view at 20 to
// 80, and the time labels fill 80 to 100.
void VideoView::buildTimeline()
{
    const int W = int(screenWidth());
    auto* timeline = new ui::View(this);
    timeline->setGeometry(0, 0, W, 100);
    timeline->setBackgroundColor(backgroundColor_);
    auto* title = new ui::Label(timeline);
    title->setGeometry(5, 0, W - 10, 20);
    title->setText(QStringLiteral("Timeline"));
    title->setFont(helvetica("HelveticaNeue-Medium", 12));
    timelineContentView_ = new ui::View(timeline);
    timelineContentView_->setGeometry(5, 20, W - 10, 60);
    lblStart_ = new ui::Label(timeline);
    lblStart_->setGeometry(5, 80, 50, 20);
    lblEnd_ = new ui::Label(timeline);
    // Clear of the list's scroll bar, which is drawn over the list's right edge.
    lblEnd_->setGeometry(W - 65, 80, 50, 20);
    lblEnd_->setTextAlignment(ui::TextAlignment::Right);
    for (ui::Label* l : {lblStart_, lblEnd_}) {
        l->setFont(helvetica("HelveticaNeue-Medium", 12));
        l->setText(QStringLiteral("00:00"));
    }
    timeline->hide();
    timelineView_ = timeline;
}

// Makes the timeline again if removeVideo let it go, installs it as the table header once, and
// draws it when it is installed.
void VideoView::ensureTimelineHeader()
{
    if (!timelineView_)
        buildTimeline();
    if (tblListView_->tableHeaderView() != timelineView_) {
        tblListView_->setTableHeaderView(timelineView_);
        setTimelinePosition();
    }
}

QVariantMap VideoView::transitionName_type(const QString& name, int32_t type)
{
    return {{QStringLiteral("name"), name}, {QStringLiteral("type"), type}};
}

const std::vector<QVariantMap>& VideoView::arrTransitionType()
{
    // Filled once from Transitions::table; each entry keeps its table order, so picker row i is
    // entry i.
    if (arrTransitionType_.empty())
        for (const Transitions::Entry& e : Transitions::table())
            arrTransitionType_.push_back(transitionName_type(e.name, e.code));
    return arrTransitionType_;
}

// Made on first use, with titles in the same order as arrTransitionType, so a selected row can
// index that list directly.
PickerView* VideoView::transitionPicker()
{
    if (!transitionPicker_) {
        transitionPicker_ = new PickerView(this);
        transitionPicker_->hide();
        QStringList titles;
        for (const QVariantMap& m : arrTransitionType())
            titles << m.value(QStringLiteral("name")).toString();
        transitionPicker_->setTitles(titles);
    }
    return transitionPicker_;
}

TransitionPickerSheet* VideoView::transitionPickerSheet()
{
    if (!transitionPickerSheet_) {
        transitionPickerSheet_ = new TransitionPickerSheet(transitionPicker());
        // On close, the target clip is read from the weak pointer and cleared; a cancel, a clip
        // that is gone or a row out of range leaves the clip's transition as it was.
        transitionPickerSheet_->setDismissHandler([this](bool done) {
            const VideoObjectRef clip = pickingFor_.lock();
            pickingFor_.reset();
            if (!done || !clip)
                return;
            const int row = transitionPicker()->selectedRow();
            if (row >= 0 && row < int(arrTransitionType().size()))
                clip->setITransitionType(arrTransitionType()[row].value(QStringLiteral("type")).toInt());
        });
    }
    return transitionPickerSheet_;
}

// Markers are the Marker children of the content view.
QList<Marker*> VideoView::markers() const
{
    QList<Marker*> out;
    if (timelineContentView_)
        for (QObject* o : timelineContentView_->children())
            if (auto* m = qobject_cast<Marker*>(o))
                out << m;
    return out;
}

// Bars are every other view child; each separator is a child of its bar, so none of them is
// listed.
QList<ui::View*> VideoView::bars() const
{
    QList<ui::View*> out;
    if (timelineContentView_)
        for (QObject* o : timelineContentView_->children())
            if (auto* v = qobject_cast<ui::View*>(o); v && !qobject_cast<Marker*>(o))
                out << v;
    return out;
}

void VideoView::setTimelinePosition()
{
    if (!timelineContentView_)
        return;
    // Each old widget is hidden, unparented at once so it leaves children() now, and deleted
    // later.
    for (QObject* o : timelineContentView_->children())
        if (auto* w = qobject_cast<QWidget*>(o)) {
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
    double total = 0;
    for (const VideoObjectRef& v : arrVideoList_)
        total += v ? double(v->duration()) : 0.0;
    lblEnd_->setText(Utils::timeFormattedForDuraiotn(float(total)));
    lblStart_->setText(Utils::timeFormattedForDuraiotn(0));
    // The negated test also stops a NaN total, leaving only the labels.
    if (!(total > 0))
        return;
    const double W = screenWidth();
    // Converts seconds to points across the content width: with W = 320 and clips of 10 s and 20
    // s, k = 310 / 30 ≈ 10.33, so the bars are about 103 and 207 wide and the joins sit at about
    // 103 and 310.
    const double k = (W - 10) / total;
    double x = 0;
    std::vector<double> junctions;
    for (size_t i = 0; i < arrVideoList_.size(); ++i) {
        const VideoObjectRef& v = arrVideoList_[i];
        const double width = k * (v ? v->duration() : 0);
        auto* bar = new ui::View(timelineContentView_);
        bar->setGeometry(QRectF(x, 25, width, 10).toRect());
        bar->setBackgroundColor(v ? v->colorVideo() : Qt::gray);
        if (i > 0) {
            // A white separator centred on the bar's left edge.
            auto* sep = new ui::View(bar);
            const double hw = hairline();
            sep->setGeometry(QRectF(-hw / 2, 0, hw, 10).toRect());
            sep->setBackgroundColor(Qt::white);
            sep->show();
        }
        bar->show();
        x += width;
        junctions.push_back(x);
    }
    // Markers above the bars: at each junction but the last clip's end, alternating above
    // and below.
    for (size_t i = 0; i + 1 < arrVideoList_.size(); ++i) {
        auto* marker = new Marker(timelineContentView_);
        marker->setVideo(arrVideoList_[i]);
        const bool top = i % 2 == 0;
        // Centred on the join in a 25x25 box, either at y 0 above the bars (which fill 25 to 35)
        // or at y 35 below them.
        marker->setGeometry(QRectF(junctions[i] - 12.5, top ? 0 : 35, 25, 25).toRect());
        marker->setImageContentMode(ui::ContentMode::ScaleAspectFit);
        marker->setImage_forState(fnd::resourceImage(top ? QStringLiteral("btnChangTransitionTop.png")
                                                         : QStringLiteral("btnChangTransitionBottom.png")),
                                  ui::StateNormal);
        marker->addTarget_action_forControlEvents(this, [this, marker](ui::Control*) { changeTransition(marker); },
                                                  ui::TouchUpInside);
        marker->show();
        marker->raise();
    }
}

void VideoView::changeTransition(Marker* marker)
{
    if (!marker || !marker->video())
        return;
    // Selects the picker row that matches the clip's current code, without animation; when no row
    // matches, the picker keeps its previous row.
    const int32_t code = marker->video()->iTransitionType();
    const auto& table = arrTransitionType();
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i].value(QStringLiteral("type")).toInt() == code) {
            transitionPicker()->selectRow_animated(int(i), false);
            break;
        }
    // The sheet edits the clip, not the marker: the timeline may be rebuilt (its markers
    // made anew) while the sheet is open.
    pickingFor_ = marker->video();
    // The sheet opens over the root navigation's view when there is one, else over the window; on
    // a tablet it points at the marker's centre, mapped into that host.
    QWidget* host = rootNavigation_ ? static_cast<QWidget*>(rootNavigation_->view()) : window();
    if (fnd::Device::isTablet() && host) {
        const QPoint inHost = host->mapFromGlobal(marker->mapToGlobal(marker->rect().center()));
        transitionPickerSheet()->showInView(host, &inHost);
    } else {
        transitionPickerSheet()->showInView(host, nullptr);
    }
}

// When a cut or paste replaces the clip whose transition is being picked, the open sheet moves to
// the clip that now ends that join.
void VideoView::clipReplaced(const VideoObjectRef& old, const VideoObjectRef& by)
{
    if (old && pickingFor_.lock() == old)
        pickingFor_ = by;
}

// A null clip is ignored; otherwise it is added as the last row, scrolled into view, the timeline
// is drawn again, and the delegate is told.
void VideoView::addVideo(const VideoObjectRef& video)
{
    if (!video)
        return;
    arrVideoList_.push_back(video);
    const ui::IndexPath ip = ui::IndexPath::forRow_inSection(int(arrVideoList_.size()) - 1, 0);
    tblListView_->insertRowsAtIndexPaths_withRowAnimation({ip}, ui::RowAnimation::Automatic);
    tblListView_->scrollToRowAtIndexPath_atScrollPosition_animated(ip, ui::ScrollPosition::Bottom, false);
    ensureTimelineHeader();
    setTimelinePosition();
    if (auto* d = delegate_.get())
        d->addNewVideo();
}

void VideoView::touchImport()
{
    if (auto* d = delegate_.get())
        d->doImportVideo();
}

// Uses the table's index path when the row there holds this cell's clip; otherwise it searches the
// list for the same reference, and returns -1 if the cell has no clip or the clip is no longer
// listed.
int VideoView::indexOfCell(VideoCell* cell) const
{
    if (!cell || !cell->currentVideo())
        return -1;
    const ui::IndexPath ip = tblListView_->indexPathForCell(cell);
    if (ip.row >= 0 && ip.row < int(arrVideoList_.size()) && arrVideoList_[ip.row] == cell->currentVideo())
        return ip.row;
    for (size_t i = 0; i < arrVideoList_.size(); ++i)
        if (arrVideoList_[i] == cell->currentVideo())
            return int(i);
    return -1;
}

void VideoView::showProgressHUD()
{
    // The HUD is switched by a notification carrying an isShow flag, not shown by this view.
    fnd::NotificationCenter::defaultCenter().post(kShowProgressHUD, {}, {{QStringLiteral("isShow"), true}});
}

void VideoView::hideProgressHUD()
{
    fnd::NotificationCenter::defaultCenter().post(kShowProgressHUD, {}, {{QStringLiteral("isShow"), false}});
}

void VideoView::failed(const QString& message)
{
    auto* alert = ui::AlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
        QString(), message, nullptr, QStringLiteral("OK"), {});
    alert->show();
}

// An empty URL, or one still used by a listed clip or by the clipboard, keeps its file; only a
// file no one uses is removed.
void VideoView::releaseFile(const QUrl& url)
{
    if (url.isEmpty())
        return;
    for (const VideoObjectRef& v : arrVideoList_)
        if (v && v->sVideoAssertUrl() == url)
            return;
    if (tmpVideo_ && tmpVideo_->sVideoAssertUrl() == url)
        return;
    QFile::remove(url.toLocalFile());
}

void VideoView::removeFiles(const std::vector<VideoObjectRef>& clips)
{
    for (const VideoObjectRef& c : clips)
        if (c)
            releaseFile(c->sVideoAssertUrl());
}

// Style 0 plays from its single mark to the end, and styles 1 and 2 play their span; any other
// style, or a 0-to-0 range, plays nothing.
void VideoView::playVideo(VideoCell* cell)
{
    const VideoObjectRef clip = cell ? cell->currentVideo() : nullptr;
    if (!clip)
        return;
    float start = 0, end = 0;
    switch (clip->iSelectStyle()) {
    case 0:
        start = clip->singleSelect();
        end = clip->duration();
        break;
    case 1:
    case 2:
        std::tie(start, end) = spanOf(*clip);
        break;
    default:
        break;
    }
    if (start == 0 && end == 0)
        return;
    videoPlayerView_->showSpan(*clip, start, end);
    // The panel centred over the screen.
    QWidget* host = window();
    const QSize panel = videoPlayerView_->size();
    // The panel's margins centre the player: a 1024x768 host and a 500x500 player give 262 on each
    // side and 134 above and below.
    if (host) {
        const int mx = std::max(0, (host->width() - panel.width()) / 2);
        const int my = std::max(0, (host->height() - panel.height()) / 2);
        modalPanel_->setMargin({my, mx, my, mx});
    }
    modalPanel_->showInView_animated(host, false);
    videoPlayerView_->move(0, 0);
    videoPlayerView_->show();
    videoPlayerView_->playVideoWithInfo();
}

void VideoView::touchPlayVideo() { videoPlayerView_->touchPlayVideo(); }

void VideoView::cancelPlayer() { videoPlayerView_->cancelPlayer(); }

// Does nothing for a cell whose clip is no longer listed; otherwise it drops the row and draws the
// timeline again.
void VideoView::removeVideo(VideoCell* cell)
{
    const int row = indexOfCell(cell);
    if (row < 0)
        return;
    arrVideoList_.erase(arrVideoList_.begin() + row);
    tblListView_->deleteRowsAtIndexPaths_withRowAnimation({ui::IndexPath::forRow_inSection(row, 0)},
                                                          ui::RowAnimation::Automatic);
    setTimelinePosition();
    if (arrVideoList_.empty()) {
        // The table lets the timeline go with its header; a new one comes with the next clip.
        timelineView_ = nullptr;
        timelineContentView_ = nullptr;
        lblStart_ = lblEnd_ = nullptr;
        tblListView_->setTableHeaderView(new ui::View);
        if (auto* d = delegate_.get())
            d->removeAllVideo();
    }
}

// Runs the jobs of one copy, cut or paste together, under the progress indicator: `done`
// gets their clips in order (null for one that failed, was cancelled or could not be made)
// on the main queue once the last has ended. When the view went meanwhile, the files of
// every clip made for it go.
void VideoView::runEdit(const std::vector<std::shared_ptr<fnd::Job>>& jobs,
                        std::function<void(const std::vector<VideoObjectRef>&)> done)
{
    showProgressHUD();
    // pending_ counts edits in flight; it goes down only if the view still exists when the edit
    // ends.
    ++pending_;
    auto join = std::make_shared<Join>();
    join->left = jobs.size();
    join->clips.assign(jobs.size(), nullptr);
    QPointer<VideoView> self(this);
    join->done = [self, done = std::move(done)](const std::vector<VideoObjectRef>& clips) {
        if (!self) {
            for (const VideoObjectRef& c : clips)
                if (c)
                    QFile::remove(c->sVideoAssertUrl().toLocalFile());
            return;
        }
        --self->pending_;
        self->hideProgressHUD();
        done(clips);
    };
    for (size_t slot = 0; slot < jobs.size(); ++slot) {
        const std::shared_ptr<fnd::Job>& job = jobs[slot];
        // A null job (an empty selection or an unwanted paste piece) arrives at once as null; if
        // every job is null, done runs before runEdit returns.
        if (!job) {
            join->arrive(slot, nullptr);
            continue;
        }
        // The end handler is set before start so that a job which ends quickly is still counted; a
        // job with no typed result arrives as null.
        job->onEnd(nullptr, [join, slot](const fnd::Job& j) { join->arrive(slot, j.resultOr<VideoObjectRef>()); });
        job->start();
    }
}

// Only a span (style 1 or 2) with marks can be copied; the name comes from "clipboard.mp4", so it
// reads like "clipboard-<timestamp>-0.mp4".
void VideoView::copyVideo(VideoCell* cell)
{
    const VideoObjectRef clip = cell ? cell->currentVideo() : nullptr;
    if (!clip || clip->iSelectStyle() == 0)
        return;
    const auto [a, b] = spanOf(*clip);
    if (a == 0 && b == 0)
        return;
    // Each capture has a file of its own: no later copy rewrites what a paste still plays.
    const QString name = VideoUtils::getNewName_number(QUrl::fromLocalFile(QStringLiteral("clipboard.mp4")), 1).value(0);
    // Capturing this is enough because runEdit's wrapper calls this only while the view exists; a
    // failed copy leaves the old clipboard as it was, with no alert.
    runEdit({VideoUtils::copyVideoJob(clip, name)}, [this](const std::vector<VideoObjectRef>& made) {
        if (const VideoObjectRef copy = made[0]) {
            const VideoObjectRef old = tmpVideo_;
            tmpVideo_ = copy;
            if (old)
                releaseFile(old->sVideoAssertUrl());
        }
    });
}

// Two jobs on the same clip: slot 0 is the selection, which becomes the clipboard, and slot 1 is
// the clip with the selection cut out; an empty selection makes a null job, and so fails.
void VideoView::cutVideo(VideoCell* cell)
{
    const VideoObjectRef clip = cell ? cell->currentVideo() : nullptr;
    if (!clip || clip->iSelectStyle() == 0 || indexOfCell(cell) < 0)
        return;
    const QString name = VideoUtils::getNewName_number(QUrl::fromLocalFile(QStringLiteral("clipboard.mp4")), 1).value(0);
    runEdit({VideoUtils::copyVideoJob(clip, name), VideoUtils::cutVideoJob(clip)},
            [this, clip](const std::vector<VideoObjectRef>& made) {
        const VideoObjectRef copy = made[0], rest = made[1];
        const auto it = std::find(arrVideoList_.begin(), arrVideoList_.end(), clip);
        // Both pieces are needed, and the clip must still be listed, since it may have been
        // removed while the jobs ran.
        if (!(copy && rest) || it == arrVideoList_.end()) {
            // The clip stays as it was; what was made for it goes.
            removeFiles({copy, rest});
            failed(kCutFailedMessage);
            return;
        }
        const VideoObjectRef oldClipboard = tmpVideo_;
        tmpVideo_ = copy;
        *it = rest;
        clipReplaced(clip, rest);
        const int row = int(it - arrVideoList_.begin());
        if (auto* c = qobject_cast<VideoCell*>(tblListView_->cellForRowAtIndexPath(ui::IndexPath::forRow_inSection(row, 0)))) {
            c->setCurrentVideo(rest);
            c->configWithVideo(rest);
        }
        setTimelinePosition();
        // The old files go only now that their replacements exist.
        releaseFile(clip->sVideoAssertUrl());
        if (oldClipboard)
            releaseFile(oldClipboard->sVideoAssertUrl());
    });
}

// Splits the target clip at its marks and puts the clipboard between the pieces: a single mark at
// 10 s in a 30 s clip gives 0 to 10, the paste, then 10 to 30; a 5 to 12 span in a 20 s clip
// replaces that span.
void VideoView::pasteVideo(VideoCell* cell)
{
    const VideoObjectRef clip = cell ? cell->currentVideo() : nullptr;
    if (!tmpVideo_ || indexOfCell(cell) < 0 || !clip)
        return;
    const QStringList names = VideoUtils::getNewName_number(clip->sVideoAssertUrl(), 3);
    float a = 0, b = 0;
    switch (clip->iSelectStyle()) {
    case 0:
        a = b = clip->singleSelect();
        break;
    case 1:
    case 2:
        std::tie(a, b) = spanOf(*clip);
        break;
    default:
        break;
    }
    // A mark at 0 makes no head and an end mark at the duration makes no tail; any other style
    // gives a = b = 0, so the paste goes before the whole clip.
    const bool wantHead = a > 0, wantTail = b < clip->duration();
    const QUrl source = clip->sVideoAssertUrl();
    // Slots: head, the clipboard's own copy, tail; a part not wanted is no job.
    std::vector<std::shared_ptr<fnd::Job>> jobs(3);
    if (wantHead)
        jobs[0] = VideoUtils::copyVideoJob(source, names.value(0), 0, a);
    if (wantTail)
        jobs[2] = VideoUtils::copyVideoJob(source, names.value(1), b, clip->duration());
    // The pasted clip gets a file of its own, copied off the GUI thread.
    const QString from = tmpVideo_->sVideoAssertUrl().toLocalFile();
    const QUrl to = Utils::getExportTmpVideoFileUrl(names.value(2));
    // The pasted record is made from the clipboard's record and pointed at its new URL.
    auto record = VideoObject::initVideoWithVideo(*tmpVideo_);
    record->setSVideoAssertUrl(to);
    // A failed copy leaves nothing under the clip's name.
    jobs[1] = fnd::Job::create(QStringLiteral("files"), [from, to, record](fnd::JobContext& ctx) -> fnd::ErrorRef {
        if (!to.isEmpty() && !fnd::files::copyFile(from, to.toLocalFile()))
            ctx.setResult(VideoObjectRef(record));
        return nullptr;
    });
    runEdit(jobs, [this, clip, wantHead, wantTail](const std::vector<VideoObjectRef>& made) {
        const auto it = std::find(arrVideoList_.begin(), arrVideoList_.end(), clip);
        // The clipboard's copy is always needed, and each wanted piece must exist too.
        const bool ok = made[1] && (!wantHead || made[0]) && (!wantTail || made[2]);
        if (!ok || it == arrVideoList_.end()) {
            // None of the new files is listed yet, so releaseFile deletes every one that was made.
            removeFiles(made);
            failed(kPasteFailedMessage);
            return;
        }
        const int row = int(it - arrVideoList_.begin());
        arrVideoList_.erase(it);
        std::vector<VideoObjectRef> inserted;
        for (const VideoObjectRef& c : made)
            if (c)
                inserted.push_back(c);
        // The pieces keep the slot order head, paste, tail, with missing ones skipped; three
        // pieces at row 2 fill rows 2, 3 and 4.
        arrVideoList_.insert(arrVideoList_.begin() + row, inserted.begin(), inserted.end());
        // The junction after the clip now follows its last piece.
        clipReplaced(clip, inserted.back());
        QList<ui::IndexPath> rows;
        for (size_t i = 0; i < inserted.size(); ++i)
            rows << ui::IndexPath::forRow_inSection(row + int(i), 0);
        // The delete and the inserts are batched, so the table sees one change from n rows to n -
        // 1 + k.
        tblListView_->beginUpdates();
        tblListView_->deleteRowsAtIndexPaths_withRowAnimation({ui::IndexPath::forRow_inSection(row, 0)},
                                                              ui::RowAnimation::Automatic);
        tblListView_->insertRowsAtIndexPaths_withRowAnimation(rows, ui::RowAnimation::Automatic);
        tblListView_->endUpdates();
        setTimelinePosition();
        // The source's file is removed only if neither the list nor the clipboard still uses its
        // URL.
        releaseFile(clip->sVideoAssertUrl());
    });
}

// The table asks for the count on each reload, so this is also where the table and the add button
// swap visibility.
int VideoView::tableView_numberOfRowsInSection(ui::TableView*, int)
{
    const int n = int(arrVideoList_.size());
    tblListView_->setHidden(n == 0);
    btnAddVideo_->setHidden(n != 0);
    return n;
}

ui::TableViewCell* VideoView::tableView_cellForRowAtIndexPath(ui::TableView* tableView, const ui::IndexPath& ip)
{
    // A new cell is made when none can be reused; the delegate is set on every cell, reused ones
    // included.
    auto* cell = static_cast<VideoCell*>(tableView->dequeueReusableCellWithIdentifier(VideoCell::kReuseIdentifier));
    if (!cell)
        cell = new VideoCell;
    cell->setDelegate(this);
    if (ip.row >= 0 && ip.row < int(arrVideoList_.size()))
        cell->configWithVideo(arrVideoList_[ip.row]);
    return cell;
}

// Rows can be dragged only when there are at least two clips.
bool VideoView::tableView_canMoveRowAtIndexPath(ui::TableView*, const ui::IndexPath&) { return arrVideoList_.size() >= 2; }

void VideoView::tableView_moveRowAtIndexPath_toIndexPath(ui::TableView*, const ui::IndexPath& from, const ui::IndexPath& to)
{
    const int n = int(arrVideoList_.size());
    if (from.row < 0 || from.row >= n || to.row < 0 || to.row >= n || from.row == to.row)
        return;
    // A move: the dragged clip leaves its place and the others close up behind it.
    VideoObjectRef moved = arrVideoList_[from.row];
    arrVideoList_.erase(arrVideoList_.begin() + from.row);
    arrVideoList_.insert(arrVideoList_.begin() + to.row, moved);
    setTimelinePosition();
}

// Every row has the same height, given by VideoCell.
double VideoView::tableView_heightForRowAtIndexPath(ui::TableView*, const ui::IndexPath&) { return VideoCell::height(); }
