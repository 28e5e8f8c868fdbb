/*
 * Shows a reorderable list of audio clips, a timeline header of coloured bars sized by clip
 * duration, a modal preview that plays a clip's selection over its scrolling waveform strip, and
 * copy, cut and paste edits. arrAudioList_ is the single order that the table rows, the timeline
 * bars and indexOfCell all read, so every change to it is followed by a row update and
 * setTimelinePosition. tmpAudio_ is the clipboard that copy and cut fill and paste reads. editing_
 * allows one edit at a time. Each edit runs as a job through startEdit, and replaceClip swaps in
 * its result and deletes the old file only after the new one exists.
 */
#include "audio/AudioView.h"

#include "audio/AudioUtils.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/Job.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Resources.h"
#include "platform/media/Time.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Control.h"
#include "platform/ui/ScrollView.h"
#include "shell/Utils.h"

#include <QFile>
#include <QFileInfo>
#include <QFont>

#include <algorithm>
#include <cmath>

namespace {

// Sizes are set in pixels, not points.
QFont namedFont(const QString& family, int size)
{
    QFont f(family);
    f.setPixelSize(size);
    return f;
}

// Every layout width here comes from this truncated screen width.
int screenWidth() { return int(fnd::Device::screenSize().width()); }

// Width of the thin lines (separators, playhead): 2 on a scale of 1 or less, otherwise the scale
// rounded, e.g. 2 → 2, 3 → 3, 2.5 → 3.
int hairline()
{
    const qreal s = fnd::Device::screenScale();
    return s <= 1 ? 2 : int(std::lround(s));
}

// One bar of the timeline, with a white separator centred on its left edge for every
// bar but the first.
ui::View* createLineView(QWidget* parent, double width, double height, const QPointF& position, const QColor& color,
                         bool isAddLine)
{
    auto* bar = new ui::View(parent);
    bar->setGeometry(QRectF(position, QSizeF(width, height)).toRect());
    bar->setBackgroundColor(color);
    if (isAddLine) {
        const int w = hairline();
        auto* line = new ui::View(parent);
        // The separator is a sibling of the bar in the same parent, so it is not clipped by the
        // bar; it straddles the bar's left edge, e.g. w 3 at x 100 covers 99 to 102.
        line->setGeometry(int(std::lround(position.x())) - w / 2, int(position.y()), w, int(height));
        line->setBackgroundColor(Qt::white);
    }
    // Only the bar is returned; the separator is owned by the parent and is cleared with the other
    // children.
    return bar;
}

// The part of a clip a preview plays, by its selection style.
std::pair<float, float> previewBounds(const AudioObject& a)
{
    // Style 1 uses the left and right marks, style 2 the start and end marks, and style 0 runs
    // from the single point to the clip's end; (0,0) is what playAudio takes as nothing to play.
    switch (a.iSelectStyle()) {
    case 1: return {a.leftSelect(), a.rightSelect()};
    case 2: return {a.startSelect(), a.endSelect()};
    case 0: return {a.singleSelect(), a.duration()};
    default: return {0.f, 0.f};
    }
}

// Only the two range styles give a part to copy; (0,0) makes copyAudio do nothing.
std::pair<float, float> copyBounds(const AudioObject& a)
{
    switch (a.iSelectStyle()) {
    case 1: return {a.leftSelect(), a.rightSelect()};
    case 2: return {a.startSelect(), a.endSelect()};
    default: return {0.f, 0.f};
    }
}

// Edits judge success by this: a non-null clip whose local file is an existing regular file.
bool fileExists(const AudioObjectRef& clip)
{
    return clip && QFileInfo(clip->sAudioAssertUrl().toLocalFile()).isFile();
}

} // namespace

AudioView::AudioView(QWidget* parent) : ui::View(parent)
{
    resize(screenWidth(), 400);
    setupUI();
}

// Cancelling the running job first keeps its end handler from replacing a clip in a list that is
// going away.
AudioView::~AudioView()
{
    // An edit still running ends on its worker without writing its result.
    if (editJob_)
        editJob_->cancel();
    // Releasing the player removes its time observers, which capture this view, before the view is
    // gone.
    releasePlayer();
    // The panel is parented to the top-level window in showPreview, not to this view, so it has to
    // be deleted here.
    if (modalPanel_)
        delete modalPanel_.data();
    // The table is a child and is destroyed after this body; detaching it stops callbacks into a
    // half-destroyed view.
    if (tblListView_) {
        tblListView_->setDataSource(nullptr);
        tblListView_->setDelegate(nullptr);
    }
}

void AudioView::setupUI()
{
    // Set first because the timeline and the list copy backgroundColor_.
    backgroundColor_ = Utils::colorWithRGBHex(0xecf0f1);
    setBackgroundColor(backgroundColor_);
    setupAddButton();
    setupTimeline();
    setupPreview();
    setupList();
}

void AudioView::setupAddButton()
{
    // Fills the same area as the list (see layoutSubviews); updateEmptyState shows exactly one of
    // the two.
    btnAddAudio_ = new ui::Button(ui::ButtonType::Custom, this);
    btnAddAudio_->setTitle_forState(QStringLiteral("Click here to add \nMusic"), ui::StateNormal);
    btnAddAudio_->setTitleFont(namedFont(QStringLiteral("HelveticaNeue-Light"), 30));
    btnAddAudio_->setTitleColor_forState(Qt::gray, ui::StateNormal);
    btnAddAudio_->setTitleColor_forState(Qt::lightGray, ui::StateHighlighted);
    btnAddAudio_->addTarget_action_forControlEvents(this, [this](ui::Control*) { touchImport(); }, ui::TouchUpInside);
}

void AudioView::setupTimeline()
{
    const int w = screenWidth();
    // Created without a parent; addAudio installs it as the table header once there is a clip.
    timelineView_ = new ui::View;
    timelineView_->resize(w, 60);
    timelineView_->setBackgroundColor(backgroundColor_);
    const QFont medium = namedFont(QStringLiteral("HelveticaNeue-Medium"), 12);
    auto* title = new ui::Label(timelineView_);
    title->setGeometry(5, 0, w - 10, 20);
    title->setFont(medium);
    title->setText(QStringLiteral("Timeline"));
    lblStart_ = new ui::Label(timelineView_);
    lblStart_->setGeometry(5, 40, 50, 20);
    lblStart_->setTextAlignment(ui::TextAlignment::Left);
    lblEnd_ = new ui::Label(timelineView_);
    // Right-aligned at the right edge: 55 = 50 label width + 5 margin.
    lblEnd_->setGeometry(w - 55, 40, 50, 20);
    lblEnd_->setTextAlignment(ui::TextAlignment::Right);
    for (ui::Label* l : {lblStart_, lblEnd_}) {
        l->setFont(medium);
        l->setTextColor(Qt::black);
        l->setText(QStringLiteral("00:00"));
    }
    // Holds the bars; its width w - 10 matches the scale in setTimelinePosition.
    timelineContentView_ = new ui::View(timelineView_);
    timelineContentView_->setGeometry(5, 20, w - 10, 20);
}

void AudioView::setupPreview()
{
    const int w = screenWidth();
    // Preview width is the screen width less 70, e.g. 390 → 320; audioPlayerView_ stays unparented
    // until showPreview moves it into the modal panel.
    audioPreviewSize_ = float(w - 70);
    const int p = int(audioPreviewSize_);
    audioPlayerView_ = new ui::View;
    audioPlayerView_->resize(p + 10, 170);
    auto* container = new ui::View(audioPlayerView_);
    container->setGeometry(5, 5, p, 160);
    auto* strip = new ui::View(container);
    strip->setGeometry(0, 0, p, 130);
    progressHolder_ = new ui::ScrollView(strip);
    progressHolder_->setGeometry(0, 15, p, 100);
    progressHolder_->setUserInteractionEnabled(false);
    // A fixed wide content size so that setContentOffset can reach any point of the waveform
    // strip.
    progressHolder_->setContentSize(QSize(32767, 0));
    progressHolder_->setShowsHorizontalScrollIndicator(false);
    progressHolder_->setShowsVerticalScrollIndicator(false);
    const int headWidth = hairline();
    auto* head = new ui::View(strip);
    // The red playhead sits at the centre; the strip starts half a preview width in, so at offset
    // p·t the time t is under the playhead.
    head->setGeometry((p - headWidth) / 2, 5, headWidth, 120);
    head->setBackgroundColor(Qt::red);
    btnPlayAudio_ = new ui::Button(ui::ButtonType::Custom, strip);
    btnPlayAudio_->setGeometry((p - 30) / 2, (130 - 30) / 2, 30, 30);
    btnPlayAudio_->setImage_forState(fnd::resourceImage(QStringLiteral("btnPlayVideo.png")), ui::StateNormal);
    btnPlayAudio_->setImage_forState(Utils::tranlucentImageName_withAlpha(QStringLiteral("btnPlayVideo.png"), 0.6),
                                     ui::StateHighlighted);
    btnPlayAudio_->addTarget_action_forControlEvents(this, [this](ui::Control*) { touchPlayVideo(); }, ui::TouchUpInside);
    btnCancel_ = new ui::Button(ui::ButtonType::Custom, container);
    btnCancel_->setGeometry(0, 130, p, 30);
    btnCancel_->setTitle_forState(QStringLiteral("Cancel"), ui::StateNormal);
    btnCancel_->setTitleFont(namedFont(QStringLiteral("HelveticaNeue-Medium"), 14));
    btnCancel_->setTitleColor_forState(Qt::white, ui::StateNormal);
    btnCancel_->setTitleColor_forState(Qt::gray, ui::StateHighlighted);
    btnCancel_->addTarget_action_forControlEvents(this, [this](ui::Control*) { cancelPlayer(); }, ui::TouchUpInside);
}

// The rows' reorder and edit callbacks come back to this view as delegate and data source.
void AudioView::setupList()
{
    tblListView_ = new ui::TableView(ui::TableViewStyle::Plain, this);
    tblListView_->setTableFooterView(new ui::View);
    tblListView_->registerClass_forCellReuseIdentifier(
        [](const QString& id) { return new AudioCell(id); }, AudioCell::kReuseIdentifier);
    tblListView_->setBackgroundColor(backgroundColor_);
    tblListView_->setSeparatorStyle(ui::SeparatorStyle::None);
    // No bar down the rows' right edge, over their volume control: the list scrolls by
    // wheel and drag.
    tblListView_->setShowsVerticalScrollIndicator(false);
    // Row height is fixed; the per-row height callback returns the same value.
    tblListView_->setRowHeight(AudioCell::height());
    tblListView_->setDelegate(this);
    tblListView_->setDataSource(this);
    // Rows are dragged to a new place at any time (the long-press reordering table).
    tblListView_->setEditing(true);
    // Taps do not select rows while reordering is on, so the cells' own controls receive them.
    tblListView_->setAllowsSelectionDuringEditing(false);
    // Geometry is set before the first reload; with no clips, updateEmptyState then shows the add
    // button in place of the list.
    layoutSubviews();
    tblListView_->reloadData();
    updateEmptyState();
}

void AudioView::layoutSubviews()
{
    // The list fills the view and the add button is inset 20 on every side; only one of them is
    // visible at a time.
    if (tblListView_)
        tblListView_->setGeometry(rect());
    if (btnAddAudio_)
        btnAddAudio_->setGeometry(rect().adjusted(20, 20, -20, -20));
}

// ---------------------------------------------------------------- list

void AudioView::addAudio(const AudioObjectRef& audio)
{
    // A null clip is ignored; otherwise it is appended, its row is inserted and shown, and the
    // timeline is redrawn.
    if (!audio)
        return;
    arrAudioList_.push_back(audio);
    const ui::IndexPath ip = ui::IndexPath::forRow_inSection(int(arrAudioList_.size()) - 1, 0);
    tblListView_->insertRowsAtIndexPaths_withRowAnimation({ip}, ui::RowAnimation::Automatic);
    tblListView_->scrollToRowAtIndexPath_atScrollPosition_animated(ip, ui::ScrollPosition::Bottom, false);
    // Runs before the header check because it recreates timelineView_ after removeAudio has
    // dropped it.
    setTimelinePosition();
    if (tblListView_->tableHeaderView() != timelineView_.data())
        tblListView_->setTableHeaderView(timelineView_);
    updateEmptyState();
}

void AudioView::touchImport()
{
    // With no delegate, or one that does not answer, the tap does nothing.
    if (auto* d = delegate_.get(); d && d->answersDoImportAudio())
        d->doImportAudio();
}

int AudioView::tableView_numberOfRowsInSection(ui::TableView*, int)
{
    // The list and the add button swap once the table has finished laying out.
    QPointer<AudioView> self = this;
    // The count is asked during a reload, so the visibility swap is deferred to the event loop;
    // the QPointer skips it if the view is gone by then.
    QMetaObject::invokeMethod(this, [self] {
        if (self)
            self->updateEmptyState();
    }, Qt::QueuedConnection);
    return int(arrAudioList_.size());
}

void AudioView::updateEmptyState()
{
    // The table is shown only when there are clips and the button only when there are none;
    // setHidden is called only on a real change.
    const bool empty = arrAudioList_.empty();
    if (tblListView_ && tblListView_->isHidden() != empty)
        tblListView_->setHidden(empty);
    if (btnAddAudio_ && btnAddAudio_->isHidden() == empty)
        btnAddAudio_->setHidden(!empty);
}

ui::TableViewCell* AudioView::tableView_cellForRowAtIndexPath(ui::TableView* tableView, const ui::IndexPath& ip)
{
    // The cast relies on the factory registered in setupList; a row outside the list keeps the
    // reused cell's old content.
    auto* cell = static_cast<AudioCell*>(tableView->dequeueReusableCellWithIdentifier(AudioCell::kReuseIdentifier));
    cell->setDelegate(this);
    if (ip.row >= 0 && ip.row < int(arrAudioList_.size()))
        cell->configWithAudio(arrAudioList_[size_t(ip.row)]);
    return cell;
}

bool AudioView::tableView_canMoveRowAtIndexPath(ui::TableView*, const ui::IndexPath&)
{
    // Reordering is allowed for any row whenever the list has clips.
    return !arrAudioList_.empty();
}

void AudioView::tableView_moveRowAtIndexPath_toIndexPath(ui::TableView*, const ui::IndexPath& from,
                                                         const ui::IndexPath& to)
{
    const int n = int(arrAudioList_.size());
    // Out-of-range and same-place moves leave the list as it is.
    if (from.row < 0 || from.row >= n || to.row < 0 || to.row >= n || from.row == to.row)
        return;
    // A move: the clips between the two places shift by one, whatever the distance.
    AudioObjectRef moved = arrAudioList_[size_t(from.row)];
    // E.g. moving row 0 to 2 in [A,B,C]: erasing gives [B,C], inserting at 2 gives [B,C,A].
    arrAudioList_.erase(arrAudioList_.begin() + from.row);
    arrAudioList_.insert(arrAudioList_.begin() + to.row, std::move(moved));
    setTimelinePosition();
}

double AudioView::tableView_heightForRowAtIndexPath(ui::TableView*, const ui::IndexPath&)
{
    return AudioCell::height();
}

ui::EditingStyle AudioView::tableView_editingStyleForRowAtIndexPath(ui::TableView*, const ui::IndexPath&)
{
    // No delete or insert controls appear, although the table stays in editing mode for
    // reordering.
    return ui::EditingStyle::None;
}

int AudioView::indexOfCell(AudioCell* cell) const
{
    // Matches by shared pointer identity, not value; -1 when the cell's clip is no longer in the
    // list (removed, or replaced by an edit).
    if (!cell || !cell->currentAudio())
        return -1;
    for (size_t i = 0; i < arrAudioList_.size(); ++i)
        if (arrAudioList_[i] == cell->currentAudio())
            return int(i);
    return -1;
}

// ---------------------------------------------------------------- timeline

void AudioView::setTimelinePosition()
{
    // Clears the old bars and separators, then sums the durations and scales them to the content
    // width, e.g. a width of 390 gives 380 px; for clips of 30 s and 10 s, k = 9.5, so the bars
    // are 285 and 95 px and the second starts at 285.
    if (!timelineView_)
        setupTimeline();
    for (QWidget* child : timelineContentView_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        delete child;
    float total = 0;
    for (const auto& a : arrAudioList_)
        total += a->duration();
    lblEnd_->setText(Utils::timeFormattedForDuraiotn(total));
    lblStart_->setText(Utils::timeFormattedForDuraiotn(0));
    // A total of zero or less leaves both labels at the formatted zero and draws no bars, which
    // also avoids dividing by zero.
    if (total <= 0)
        return;
    const float k = float(screenWidth() - 10) / total;
    float x = 0;
    bool first = true;
    for (const auto& a : arrAudioList_) {
        const float width = k * a->duration();
        createLineView(timelineContentView_, width, 10, QPointF(x, 5), a->colorAudio(), !first);
        first = false;
        x += width;
    }
    // Children added to a widget that is already visible are not shown automatically in Qt.
    for (QWidget* child : timelineContentView_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        child->show();
    // The bars fade in together.
    if (ui::animationsEnabled()) {
        QPointer<ui::View> content = timelineContentView_;
        // Starts fully transparent; the animation then sets the alpha to its progress value over
        // 0.2 s, and the QPointer stops updates if the view is deleted.
        content->setAlpha(0);
        ui::animate(content, 0.2, [content](double t) {
            if (content)
                content->setAlpha(t);
        });
    }
}

// ---------------------------------------------------------------- preview

bool AudioView::isPreviewShown() const
{
    return modalPanel_ && modalPanel_->isVisible();
}

void AudioView::playAudio(AudioCell* cell)
{
    // Builds the strip and a stored play description for the clip's preview part, then shows the
    // panel and plays; the stored description lets the play button replay it.
    if (!cell || !cell->currentAudio())
        return;
    const AudioObjectRef clip = cell->currentAudio();
    const auto [start, end] = previewBounds(*clip);
    // (0,0) from previewBounds means nothing to play, so a range marked exactly 0 to 0 does not
    // play either.
    if (start == 0 && end == 0)
        return;
    setupProgressView(start, end, clip->duration(), clip->imgAudioThumb());
    audioPlayInfo_ = {{QStringLiteral("url"), clip->sAudioAssertUrl()},
                      {QStringLiteral("startTime"), double(start)},
                      {QStringLiteral("endTime"), double(end)},
                      {QStringLiteral("volume"), double(clip->volume())}};
    showPreview();
    playAudioWithInfo(audioPlayInfo_);
}

void AudioView::setupProgressView(float start, float end, float duration, const QImage& image)
{
    // p is pixels per second, e.g. a screen width of 390 gives 13 px/s.
    const double p = screenWidth() / 30.0;
    QWidget* content = progressHolder_->contentView();
    for (QWidget* child : content->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        delete child;
    const double x0 = audioPreviewSize_ / 2.0;
    // The strip width follows the clip's duration, e.g. 20 s at 13 px/s → 260 px; it starts at x0
    // so that time 0 can sit under the centred playhead.
    const int stripWidth = int(std::lround(p * duration));
    auto* strip = new ui::ImageView(image, content);
    strip->setContentMode(ui::ContentMode::ScaleToFill);
    strip->setGeometry(int(x0), 0, stripWidth, 100);
    auto* before = new ui::View(strip);
    before->setBackgroundColor(Utils::colorWithRGBHex(0xdadada));
    // Grey covers over the top 75 of the strip's 100 px mark the parts before start and after end;
    // e.g. start 4 s → 52 px.
    before->setGeometry(0, 0, int(std::lround(p * start)), 75);
    auto* after = new ui::View(strip);
    after->setBackgroundColor(Utils::colorWithRGBHex(0xdadada));
    const int endX = int(std::lround(p * end));
    // The width is clamped at zero for an end at or past the strip's end.
    after->setGeometry(endX, 0, std::max(0, stripWidth - endX), 75);
    strip->show();
    before->show();
    after->show();
    // Scrolls so the selection's start is under the playhead.
    progressHolder_->setContentOffset(QPoint(int(std::lround(p * start)), progressHolder_->contentOffset().y()));
}

void AudioView::showPreview()
{
    QWidget* host = window();
    // Created once and parented to the top-level window so it covers everything; the player view
    // is moved into it, and later calls only follow the view to a new window.
    if (!modalPanel_) {
        modalPanel_ = new ui::View(host);
        modalPanel_->setBackgroundColor(QColor(0, 0, 0, 150));
        audioPlayerView_->setParent(modalPanel_);
        audioPlayerView_->setBackgroundColor(QColor(40, 40, 40, 230));
    } else if (modalPanel_->parentWidget() != host) {
        modalPanel_->setParent(host);
    }
    // host equals this only when this view is itself top-level.
    modalPanel_->setGeometry(host == this ? rect() : host->rect());
    audioPlayerView_->move((modalPanel_->width() - audioPlayerView_->width()) / 2,
                           (modalPanel_->height() - audioPlayerView_->height()) / 2);
    audioPlayerView_->show();
    modalPanel_->show();
    modalPanel_->raise();
}

void AudioView::hidePreview()
{
    if (modalPanel_)
        modalPanel_->hide();
}

void AudioView::releasePlayer()
{
    // Order matters: pause, remove both observers (they capture the progress view, this view and
    // the raw player), clear the item, then destroy; the tokens are zeroed so that a later call
    // cannot remove them twice.
    if (!avPlayer_)
        return;
    avPlayer_->pause();
    if (timeTrackingObserver_)
        avPlayer_->removeTimeObserver(timeTrackingObserver_);
    if (timeEndObserver_)
        avPlayer_->removeTimeObserver(timeEndObserver_);
    timeTrackingObserver_ = timeEndObserver_ = 0;
    avPlayer_->replaceCurrentItem(media::PlayerItem());
    avPlayer_.reset();
}

void AudioView::playAudioWithInfo(const QVariantMap& info)
{
    // An empty description, as before any preview, is ignored.
    if (info.isEmpty())
        return;
    // Each preview starts from a new player; the last one goes with its observers.
    releasePlayer();
    const QUrl url = info.value(QStringLiteral("url")).toUrl();
    const double start = info.value(QStringLiteral("startTime")).toDouble();
    const double end = info.value(QStringLiteral("endTime")).toDouble();
    avPlayer_ = std::make_unique<media::Player>(
        media::PlayerItem::withURL(url.isLocalFile() ? url.toLocalFile() : url.toString()));
    avPlayer_->setVolume(float(info.value(QStringLiteral("volume")).toDouble()));
    // Zero tolerance both ways, so playback starts exactly at the mark and not at a nearby
    // position.
    avPlayer_->seekToTime(media::Time::fromSeconds(start, 1000000000), media::Time::zero(), media::Time::zero());
    const double p = screenWidth() / 30.0;
    QPointer<ui::ScrollView> holder = progressHolder_;
    // About every 1/6000 s the strip scrolls to p·t, keeping the current time under the playhead.
    timeTrackingObserver_ = avPlayer_->addPeriodicTimeObserverForInterval(
        media::Time::make(1000000000 / 6000, 1000000000), [holder, p](media::Time t) {
            if (holder)
                holder->setContentOffset(QPoint(int(std::lround(p * t.seconds())), holder->contentOffset().y()));
        });
    // The raw pointer is captured; releasePlayer removes this observer before the player is
    // destroyed.
    media::Player* player = avPlayer_.get();
    timeEndObserver_ = avPlayer_->addBoundaryTimeObserverForTimes(
        {media::Time::fromSeconds(end, 1000000000)}, [this, player] {
            // At the selection's end playback pauses and the play button comes back for a replay.
            btnPlayAudio_->setHidden(false);
            player->pause();
        });
    avPlayer_->play();
    btnPlayAudio_->setHidden(true);
}

void AudioView::touchPlayVideo()
{
    // Replays the last preview from its start on a fresh player.
    playAudioWithInfo(audioPlayInfo_);
}

void AudioView::cancelPlayer()
{
    // The player is released immediately after this seek; the panel is then hidden and kept for
    // the next preview.
    if (avPlayer_)
        avPlayer_->seekToTime(media::Time::zero());
    releasePlayer();
    hidePreview();
}

// ---------------------------------------------------------------- edits

void AudioView::showProgressHUD()
{
    // The HUD is only requested by notification, with this view as sender and isShow true.
    fnd::NotificationCenter::defaultCenter().post(QStringLiteral("SHOW_PROGRESS_HUD"),
                                                  QVariant::fromValue(static_cast<QObject*>(this)),
                                                  {{QStringLiteral("isShow"), true}});
}

void AudioView::hideProgressHUD()
{
    fnd::NotificationCenter::defaultCenter().post(QStringLiteral("SHOW_PROGRESS_HUD"),
                                                  QVariant::fromValue(static_cast<QObject*>(this)),
                                                  {{QStringLiteral("isShow"), false}});
}

void AudioView::endEdit()
{
    // Clears the one-edit guard so another copy, cut or paste may start.
    editing_ = false;
    hideProgressHUD();
}

void AudioView::showEditFailure(const QString& message)
{
    // An untitled alert with a single OK button and no delegate.
    auto* alert = ui::AlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
        QString(), message, nullptr, QStringLiteral("OK"), {});
    alert->show();
}

void AudioView::removeAudio(AudioCell* cell)
{
    // Only a cell whose clip is still in the list is removed; the row deletion mirrors the erase
    // at the same index.
    const int i = indexOfCell(cell);
    if (i < 0)
        return;
    arrAudioList_.erase(arrAudioList_.begin() + i);
    tblListView_->beginUpdates();
    tblListView_->deleteRowsAtIndexPaths_withRowAnimation({ui::IndexPath::forRow_inSection(i, 0)},
                                                          ui::RowAnimation::Automatic);
    tblListView_->endUpdates();
    // Redraws with the clip gone; with an empty list, this leaves both labels at zero and no bars.
    setTimelinePosition();
    if (arrAudioList_.empty()) {
        // The table deletes the header it lets go; the next clip gets a new timeline.
        tblListView_->setTableHeaderView(new ui::View);
        timelineView_ = nullptr;
        timelineContentView_ = nullptr;
        lblStart_ = lblEnd_ = nullptr;
    }
    updateEmptyState();
}

void AudioView::copyAudio(AudioCell* cell)
{
    // Ignored while another edit runs; the single-point style and a (0,0) range have nothing to
    // copy.
    if (editing_ || !cell || !cell->currentAudio())
        return;
    const AudioObjectRef clip = cell->currentAudio();
    if (clip->iSelectStyle() == 0)
        return;
    const auto [start, end] = copyBounds(*clip);
    if (start == 0 && end == 0)
        return;
    editing_ = true;
    showProgressHUD();
    // Each copy writes to the same name; on success the result becomes the clipboard, and on
    // failure the clipboard keeps its previous clip.
    startEdit(AudioUtils::copyAudioJob(clip, QStringLiteral("temp.m4a")), [this](const AudioObjectRef& result) {
        if (!fileExists(result)) {
            endEdit();
            showEditFailure(QStringLiteral("The copy could not be made; the clipboard is unchanged."));
            return;
        }
        tmpAudio_ = result;
        endEdit();
    });
}

void AudioView::replaceClip(const AudioObjectRef& old, const AudioObjectRef& result)
{
    // Found by pointer identity, so a clip replaced by another edit counts as gone.
    const auto it = std::find(arrAudioList_.begin(), arrAudioList_.end(), old);
    if (it == arrAudioList_.end()) {
        // The clip was removed meanwhile: it keeps its file and the result goes.
        QFile::remove(result->sAudioAssertUrl().toLocalFile());
        return;
    }
    *it = result;
    const int i = int(it - arrAudioList_.begin());
    // Only a row that yields a cell is redrawn; other rows pick the new clip up from the list when
    // next configured.
    if (auto* cell = qobject_cast<AudioCell*>(tblListView_->cellForRowAtIndexPath(ui::IndexPath::forRow_inSection(i, 0))))
        cell->configWithAudio(result);
    // The new file exists by now; only then does the old one go.
    const QString oldPath = old->sAudioAssertUrl().toLocalFile();
    // Same path: deleting it would delete the result.
    if (oldPath != result->sAudioAssertUrl().toLocalFile())
        QFile::remove(oldPath);
    // Redrawn because the edit changed the clip's duration.
    setTimelinePosition();
}

void AudioView::cutAudio(AudioCell* cell)
{
    // Also refused when the cell's clip is no longer in the list.
    if (editing_ || !cell || !cell->currentAudio() || cell->currentAudio()->iSelectStyle() == 0 || indexOfCell(cell) < 0)
        return;
    const AudioObjectRef clip = cell->currentAudio();
    // The row stays live while the cut runs: the clipboard gets the part under the marks
    // as they were when the cut was asked for, the part the cut takes out.
    const auto marked = std::make_shared<AudioObject>(*clip);
    editing_ = true;
    showProgressHUD();
    // The cut comes first: when it fails nothing has been touched, the clipboard included.
    // The copy for the clipboard follows from the same, still present, file; the cut is
    // applied only once the part it takes out is on the clipboard, so that part is never lost.
    startEdit(AudioUtils::cutAudioJob(clip), [this, clip, marked](const AudioObjectRef& cut) {
        if (!fileExists(cut)) {
            endEdit();
            showEditFailure(QStringLiteral("The cut could not be made; the clip is unchanged."));
            return;
        }
        // Copies from the original file, which the cut, writing to a new name, left in place;
        // passing {cut} makes startEdit delete the cut file if the view is gone before the copy
        // ends.
        startEdit(
            AudioUtils::copyAudioJob(marked, QStringLiteral("temp.m4a")),
            [this, clip, cut](const AudioObjectRef& copy) {
                if (!fileExists(copy)) {
                    // The cut file is discarded so that the list and clipboard stay as they were.
                    QFile::remove(cut->sAudioAssertUrl().toLocalFile());
                    endEdit();
                    showEditFailure(QStringLiteral(
                        "The cut part could not be copied to the clipboard, so the cut was not made; the clip is unchanged."));
                    return;
                }
                tmpAudio_ = copy;
                // The clipboard is set before the swap, and replaceClip then deletes the original
                // file.
                replaceClip(clip, cut);
                endEdit();
            },
            {cut});
    });
}

void AudioView::pasteAudio(AudioCell* cell)
{
    // Needs a clipboard clip; the clipboard is kept, so the same clip can be pasted again.
    if (editing_ || !tmpAudio_ || !cell || !cell->currentAudio() || indexOfCell(cell) < 0)
        return;
    const AudioObjectRef clip = cell->currentAudio();
    editing_ = true;
    showProgressHUD();
    startEdit(AudioUtils::pasteAudioJob(clip, tmpAudio_), [this, clip](const AudioObjectRef& result) {
        if (!fileExists(result)) {
            endEdit();
            showEditFailure(QStringLiteral("The paste could not be made; the clip is unchanged."));
            return;
        }
        replaceClip(clip, result);
        endEdit();
    });
}

// The edit's files are opened and written by its job, off the GUI thread; `ended` gets its
// clip (null when the edit failed, was cancelled or could not be made) on the main queue.
// When the view went before the end came, `ended` is skipped and what the edit made for it
// goes: the job's clip and the clips of the same edit made before it (`made`).
void AudioView::startEdit(std::shared_ptr<fnd::Job> job, std::function<void(const AudioObjectRef&)> ended,
                          std::vector<AudioObjectRef> made)
{
    // Only the latest job is held, and that is the one the destructor cancels; a null job, as for
    // an empty selection, calls ended(nullptr) at once on this thread, which the edits report as a
    // failure.
    editJob_ = std::move(job);
    if (!editJob_) {
        ended(nullptr);
        return;
    }
    QPointer<AudioView> self(this);
    editJob_->onEnd(nullptr, [self, ended = std::move(ended), made = std::move(made)](const fnd::Job& done) {
        // A job that ended without a clip gives null here.
        const AudioObjectRef clip = done.resultOr<AudioObjectRef>();
        if (self) {
            ended(clip);
            return;
        }
        // With the view gone, every file this edit produced is deleted, since nothing else refers
        // to them.
        for (const AudioObjectRef& c : made)
            if (c)
                QFile::remove(c->sAudioAssertUrl().toLocalFile());
        if (clip)
            QFile::remove(clip->sAudioAssertUrl().toLocalFile());
    });
    // Started only after the end handler is registered, so the job's end always reaches it.
    editJob_->start();
}
