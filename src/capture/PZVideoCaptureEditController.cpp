#include "capture/PZVideoCaptureEditController.h"

#include "api/Tool.h"
#include "bridge/PZFFmpeg.h"
#include "capture/PPlayer.h"
#include "capture/VideoShareController.h"
#include "platform/foundation/NSLog.h"
#include "platform/foundation/NSPathUtilities.h"
#include "platform/foundation/NSURL.h"
#include "platform/media/AVAsset.h"
#include "platform/uikit/UIAlertView.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UINavigationController.h"

#include <filesystem>
#include <functional>
#include <string>

void PZVideoCaptureEditController::loadView()
{
    // The screen's own layout: the clip over the whole screen, the bottom bar with reject on the left
    // and accept in the middle, where the recording screen had its cancel and record buttons.
    auto root = UIView::initWithFrame(CGRectMake(0, 0, 320, 460));
    root->setBackgroundColor(UIColor::blackColor());
    setView(root);

    auto bar = UIImageView::initWithImage(UIImage::imageNamed("capture-bar-bg"));
    bar->setFrame(CGRectMake(0, 407, 320, 53));
    root->addSubview(bar);

    captureRejectButton_ = UIButton::buttonWithType(UIButtonTypeCustom);
    captureRejectButton_->setShowsTouchWhenHighlighted(true);
    captureRejectButton_->setImage_forState(UIImage::imageNamed("capture-review-reject"), UIControlStateNormal);
    captureRejectButton_->setFrame(CGRectMake(0, 407, 38.5, 53));
    captureRejectButton_->addTarget_action_forControlEvents(
        self<PZVideoCaptureEditController>(),
        UIControlAction::make("captureReject:", &PZVideoCaptureEditController::captureReject),
        UIControlEventTouchUpInside);
    root->addSubview(captureRejectButton_);

    captureAcceptButton_ = UIButton::buttonWithType(UIButtonTypeCustom);
    captureAcceptButton_->setImage_forState(UIImage::imageNamed("capture-review-accept"), UIControlStateNormal);
    captureAcceptButton_->setImage_forState(UIImage::imageNamed("capture-review-accept-passed"),
                                            UIControlStateHighlighted);
    captureAcceptButton_->setFrame(CGRectMake(112, 411, 96, 44));
    captureAcceptButton_->addTarget_action_forControlEvents(
        self<PZVideoCaptureEditController>(),
        UIControlAction::make("captureAccept:", &PZVideoCaptureEditController::captureAccept),
        UIControlEventTouchUpInside);
    root->addSubview(captureAcceptButton_);
}

void PZVideoCaptureEditController::viewDidLoad()
{
    PZViewController::viewDidLoad();
    if (movileFilePath_.isNil()) {
        return;
    }
    const std::string path = movileFilePath_.stringValue();
    const bool readable = importClip();
    Value cover = guid_.isNil() ? Value() : PZFFmpeg::fetchMovieInfo_WithField(guid_.stringValue(), "localimg");
    if (readable && cover.stringValue().empty()) {
        // The engine made no thumbnail (it could not enter the clip): the clip's own first picture is
        // shown, so the person sees what was recorded rather than a black screen.
        const std::string still =
            NSTemporaryDirectory() + "/review-" + std::to_string(std::hash<std::string>{}(path)) + ".png";
        Tool::movieThumb_path(path, still);
        std::error_code ignored;
        if (std::filesystem::exists(still, ignored)) {
            cover = Value(still);
        }
    }
    player_ = PPlayer::initWithFrame_andType(CGRectMake(0, 0, 320, 407), 1);
    player_->setUrl(path);
    player_->setCover(cover.stringValue());
    NSLog("url %@, thumb %@", path, cover);
    view()->insertSubview_atIndex(player_, 0);
    if (!importFailure_.empty()) {
        UIAlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(
            kCaptureNoVideoTitle, importFailure_ + "。" + kCaptureClipKeptMessage, nullptr, "确定")
            ->show();
    }
}

bool PZVideoCaptureEditController::importClip()
{
    const std::string path = movileFilePath_.stringValue();
    // The engine names a job after any path it is given, so a recording that left no movie (its folder
    // could not be made, the writer failed) is not entered at all: it stays without a guid.
    if (!AVURLAsset::URLAssetWithURL_options(NSURL::fileURLWithPath(path))->isReadable()) {
        NSLog("no movie to import at %@", path);
        return false;
    }
    guid_ = PZFFmpeg::getMovieGuid(path);
    importFailure_ = guid_.isNil() ? PZFFmpeg::lastImportFailure() : std::string();
    return true;
}

void PZVideoCaptureEditController::viewWillAppear(bool animated)
{
    PZViewController::viewWillAppear(animated);
    if (auto navigation = navigationController()) {
        navigation->setNavigationBarHidden(true);
    }
}

void PZVideoCaptureEditController::viewDidDisappear(bool animated)
{
    PZViewController::viewDidDisappear(animated);
    PPlayer::stop();
}

void PZVideoCaptureEditController::viewDidUnload()
{
    PZViewController::viewDidUnload();
    captureAcceptButton_ = nullptr;
    captureRejectButton_ = nullptr;
    movileFilePath_ = Value();
    guid_ = Value();
    importFailure_.clear();
}

void PZVideoCaptureEditController::captureReject(const Ref<UIButton>&)
{
    // The imported job stays in the local media list.
    dismissModalViewControllerAnimated(true);
}

void PZVideoCaptureEditController::captureAccept(const Ref<UIButton>&)
{
    // Without an imported clip there is nothing to publish: the engine would be handed operations for
    // no job and the person would believe the video was sent.
    // A clip the engine could not enter (its database could not be written) is tried once more: the
    // disk or the lock may have been freed meanwhile.
    if ((guid_.isNil() || guid_.stringValue().empty()) && !importFailure_.empty()) {
        importClip();
    }
    if (guid_.isNil() || guid_.stringValue().empty()) {
        const std::string message =
            importFailure_.empty() ? std::string(kCaptureNoVideoMessage) : importFailure_ + "。" + kCaptureClipKeptMessage;
        UIAlertView::initWithTitle_message_delegate_cancelButtonTitle_otherButtonTitles(kCaptureNoVideoTitle, message,
                                                                                        nullptr, "确定")
            ->show();
        return;
    }
    const std::string guid = guid_.stringValue();
    if (videoSign_) {
        PZFFmpeg::modify_withTitleOnline(guid, "ombrivideosign");
        PZFFmpeg::startUpload_withLimits(guid, "off");
        PZFFmpeg::videoSign(guid);
        dismissModalViewControllerAnimated(true);
        return;
    }
    auto share = VideoShareController::create();
    share->setGuid(guid_);
    share->setTopic(topic_);
    if (auto navigation = navigationController()) {
        navigation->pushViewController_animated(share, true);
    }
}
