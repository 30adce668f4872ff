// The own profile as a person uses it: the top area and the rows, the profile read merged into the
// account, the nick rules, the avatar and cover changes and which key of a reply counts, and the
// password and phone forms pushed from the rows.
#include <gtest/gtest.h>

#include <functional>

#include "AccountScreensSupport.h"
#include "fixtures/RefusingPort.h"
#include "widgets/ProgressHUD.h"
#include "platform/media/AVCaptureDevice.h"
#include "platform/screen/UIScreenInput.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UIWindowSnapshot.h"
#include "platform/uikit/NSIndexPath.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UIStringDrawing.h"
#include "platform/uikit/UINavigationItem.h"
#include "platform/uikit/UITableViewCell.h"
#include "service/ImageRoutes.h"
#include "service/ProfileRoutes.h"
#include "social/ChangePasswordController.h"
#include "platform/uikit/UIKeyboard.h"
#include "platform/uikit/UIKeyboardView.h"
#include "social/ChangePhoneController.h"
#include "service/Fault.h"
#include "social/CheckEmailController.h"
#include "social/MemberInfoController.h"

namespace {
namespace ProfileTest_cpp {

using accounttest::AccountScreenTest;
using accounttest::jsonReply;

// The engine's side of the session: records the token the account holds each time it is handed over.
class RecordingEngine : public EngineSession {
public:
    // The token is read from the account at the moment of the call rather than passed in, so a
    // recorded entry shows what the account held when the engine was handed the session. One entry
    // is appended per call, in call order.
    void setToken() override { tokens.push_back(getSelfToken().stringValue()); }
    // Logging out is ignored; the tests here look only at the recorded tokens.
    void logOut() override {}
    // Empty means the engine was never handed a token; a test can compare the whole vector to
    // prove there was exactly one hand-over.
    std::vector<std::string> tokens;
};

// Builds on AccountScreenTest, which provides logIn, account(), flow, window, service and the
// alert helpers. Adds ways to open the profile screen, wait for a pushed screen and tap at points
// in window coordinates.
class ProfileTest : public AccountScreenTest {
protected:
    void TearDown() override
    {
        // The engine session is cleared before the base teardown, so a RecordingEngine that
        // PasswordTest installed does not outlive its test.
        SessionHooks::setEngineSession(nullptr);
        AccountScreenTest::TearDown();
    }
    // Opens the profile on the test's navigation stack. It lays out the table at once, so the
    // cells, header and avatar frame have frames before any test reads them.
    Ref<MemberInfoController> openProfile()
    {
        auto profile = MemberInfoController::create();
        presentOnStack(profile);
        profile->tableView()->layoutIfNeeded();
        return profile;
    }
    // Returns nullptr while there is no flow, for instance after PhoneTest sets flow to nullptr
    // between cases.
    Ref<UIViewController> top() const { return flow ? flow->topViewController() : nullptr; }
    template <class T>
    Ref<T> pushed()
    {
        Ref<T> screen;
        // The cast is redone on every pump, so screen holds the result of the last check. If the
        // wait gives up, screen is null and each caller asserts on it.
        pumpMainUntil([&] { return (screen = std::dynamic_pointer_cast<T>(top())) != nullptr; });
        if (screen) {
            // A laid-out view lets callers compute tap points from the fields' frames right away.
            screen->view()->layoutIfNeeded();
        }
        return screen;
    }
    // Every table in these tests has a single section, so rows are always addressed in section 0.
    static Ref<NSIndexPath> row(NSInteger r) { return NSIndexPath::indexPathForRow_inSection(r, 0); }
    // A point inside the top area that is neither a button nor the nick field: ends the nick editing.
    void tapTopArea(const Ref<MemberInfoController>& profile)
    {
        // The point is given in the top view's coordinates and converted to window coordinates,
        // because simulateTap takes window points.
        const CGPoint point = profile->topView()->convertPoint_toView(CGPointMake(30, 60), nullptr);
        window->simulateTap(point);
    }
    static CGPoint middle(const Ref<UIView>& view)
    {
        // Passing nullptr converts to window coordinates, the space that simulateTap and
        // UIScreenInput::tap expect.
        return view->convertPoint_toView(CGPointMake(CGRectGetMidX(view->bounds()), CGRectGetMidY(view->bounds())),
                                         nullptr);
    }
    void waitForProfileRead(const Ref<MemberInfoController>& profile)
    {
        // The read is over once the controller clears userInfoRequest. Because this ASSERT sits in
        // a void helper, a failure only leaves the helper, and the test goes on.
        ASSERT_TRUE(pumpMainUntil([&] { return !profile->userInfoRequest(); }));
    }
};

TEST_F(ProfileTest, ShowsTheStoredAccountThenMergesTheProfileRead)
{
    // loginName is stored as "小明" so that the later "xiaoming" from the read shows the reply was
    // merged into the account.
    logIn({{"loginName", Value("小明")}});
    auto profile = openProfile();
    EXPECT_EQ(profile->title(), "个人资料");
    EXPECT_EQ(profile->view(), profile->tableView());
    EXPECT_EQ(profile->tableView()->style(), UITableViewStyleGrouped);
    EXPECT_EQ(profile->tableView()->tableHeaderView(), profile->topView());
    // The avatar frame hangs on the table itself rather than inside the header, at a fixed y; the
    // tolerance only absorbs floating-point error.
    EXPECT_NEAR(profile->avatarFrameView()->frame().origin.y, 32.8, 1e-9);
    EXPECT_EQ(profile->avatarFrameView()->superview(), profile->tableView());
    EXPECT_EQ(profile->nickField()->text(), "小明");
    const std::vector<std::string> titles{"账号", "修改密码", "手机号填写", "邮箱验证"};
    EXPECT_EQ(profile->menuList(), titles);
    ASSERT_EQ(profile->tableView()->numberOfRowsInSection(0), 4);
    // Row 0 only shows the account name, so it has no accessory. Rows 1 to 3 push forms and carry
    // the disclosure indicator.
    for (NSInteger r = 0; r < 4; ++r) {
        auto cell = profile->tableView()->cellForRowAtIndexPath(row(r));
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->textLabel()->text(), titles[size_t(r)]);
        EXPECT_EQ(cell->accessoryType(),
                  r == 0 ? UITableViewCellAccessoryNone : UITableViewCellAccessoryDisclosureIndicator);
    }

    // The read of the own profile (empty id) replaces or adds its keys, and leaves the account's
    // "status" and "msg" as they were; the account row shows the new name.
    waitForProfileRead(profile);
    const auto reads = service.server().requests(standin::kUserInfoPath);
    // Opening the screen causes exactly one read before the screen is shown again.
    ASSERT_EQ(reads.size(), 1u);
    // An empty suid is how the read asks for the own profile rather than another member's.
    EXPECT_EQ(reads[0].param("suid"), "");
    EXPECT_EQ(reads[0].param("token"), account()["token"].stringValue());
    EXPECT_EQ(account()["loginName"].stringValue(), "xiaoming");
    EXPECT_EQ(account()["desc"].stringValue(), "西湖边长大的摄影爱好者");
    EXPECT_EQ(account()["status"].intValue(), 200);
    EXPECT_EQ(account()["msg"].stringValue(), "登录成功");
    EXPECT_EQ(profile->userInfo()["loginName"].stringValue(), "xiaoming");
    // The account row's detail text follows the merged loginName, not the name stored at login.
    EXPECT_EQ(profile->tableView()->cellForRowAtIndexPath(row(0))->detailTextLabel()->text(), "xiaoming");

    // The profile is read again each time the screen shows.
    auto phone = ChangePhoneController::create();
    // Pushing another screen and popping it without animation makes the profile show again, which
    // must trigger a second read.
    flow->pushViewController_animated(phone, false);
    flow->popViewControllerAnimated(false);
    ASSERT_TRUE(pumpMainUntil([&] { return service.server().requests(standin::kUserInfoPath).size() == 2; }));
}

// Length is counted in GB18030 bytes: the Chinese characters used here take two bytes each and
// ASCII takes one. So "abc" is 3 bytes (refused), "abcd" is 4 (sent), "小明同学" is 8 (sent) and "小"
// is 2 (refused). Typing stops at 16 bytes.
TEST_F(ProfileTest, NickIsKeptWithinSixteenGb18030BytesAndSentFromFourUp)
{
    logIn();
    auto profile = openProfile();
    waitForProfileRead(profile);
    auto nick = profile->nickField();
    // Typing: eight Chinese characters fill the sixteen bytes, a ninth is not taken.
    nick->becomeFirstResponder();
    nick->setText("");
    // Nine characters would be 18 bytes. Eight fill the 16, so the ninth, "们", is dropped.
    UIKeyboard::typeText("西湖边的小明同学们");
    EXPECT_EQ(nick->text(), "西湖边的小明同学");

    const struct {
        const char* nick;
        bool sent;
    } cases[] = {{"abc", false}, {"abcd", true}, {"小明同学", true}, {"小", false}};
    // Counts the modify requests expected so far. Each accepted case adds one, and a refused case
    // must leave the count where it was.
    size_t sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nick);
        // Alert records are reset so that alert() reflects only the current case.
        UIAlertView::resetRecords();
        type(nick, c.nick);
        tapTopArea(profile);
        // The tap beside the field ends editing whether the nick is then sent or refused.
        EXPECT_FALSE(nick->isFirstResponder());
        if (c.sent) {
            ++sent;
            EXPECT_FALSE(alert());
            // Waits for the accepted nick to reach the stored account, which happens only after
            // the service replies.
            ASSERT_TRUE(pumpMainUntil([&] { return account()["nick"].stringValue() == c.nick; }));
        } else {
            ASSERT_TRUE(alert());
            EXPECT_EQ(alert()->title(), "提示");
            EXPECT_EQ(alert()->message(), "昵称为4-16个字符之间的大小写英文、数字、符号、中文组合");
        }
        // Shows that a refused nick sends no request, because the count only rose for the accepted
        // cases.
        EXPECT_EQ(requestCount("/m/modify-info.json"), sent);
    }
    // A tap while nobody edits the nick sends nothing.
    tapTopArea(profile);
    drainMain();
    EXPECT_EQ(requestCount("/m/modify-info.json"), sent);
}

TEST_F(ProfileTest, PickedPhotoGoesAsJpegAvatarAndTheCoverComesFromTheService)
{
    logIn();
    auto profile = openProfile();
    waitForProfileRead(profile);

    // With a front camera the sheet's first button opens it for a self-portrait.
    UIImagePickerController::setCameraDeviceAvailable(UIImagePickerControllerCameraDeviceFront, true);
    UIImagePickerController::setSourceTypeAvailable(UIImagePickerControllerSourceTypeCamera, true);
    profile->avatarButton()->sendActionsForControlEvents(UIControlEventTouchUpInside);
    ASSERT_TRUE(UIActionSheet::currentSheet());
    // The order of the buttons matters for the clicks below: index 0 is the camera, 1 the album
    // and 2 cancel.
    EXPECT_EQ(UIActionSheet::currentSheet()->buttonTitles(), (std::vector<std::string>{"拍照", "相册", "取消"}));
    UIActionSheet::currentSheet()->simulateClickButtonAtIndex(0);
    Ref<UIImagePickerController> picker;
    // The picker is shown modally on the flow, and the loop keeps the last cast.
    ASSERT_TRUE(pumpMainUntil([&] {
        return (picker = std::dynamic_pointer_cast<UIImagePickerController>(flow->modalViewController())) != nullptr;
    }));
    EXPECT_EQ(picker->sourceType(), UIImagePickerControllerSourceTypeCamera);
    EXPECT_EQ(picker->cameraDevice(), UIImagePickerControllerCameraDeviceFront);
    EXPECT_TRUE(picker->allowsEditing());
    // The picker must be cancelled and gone before the album path puts up a new one.
    picker->simulateCancel();
    ASSERT_TRUE(pumpMainUntil([&] { return !flow->modalViewController(); }));

    // The album: the picked photo is sent as the avatar, as JPEG.
    profile->changeAvatarButton()->sendActionsForControlEvents(UIControlEventTouchUpInside);
    UIActionSheet::currentSheet()->simulateClickButtonAtIndex(1);
    ASSERT_TRUE(pumpMainUntil([&] {
        return (picker = std::dynamic_pointer_cast<UIImagePickerController>(flow->modalViewController())) != nullptr;
    }));
    EXPECT_EQ(picker->sourceType(), UIImagePickerControllerSourceTypeSavedPhotosAlbum);
    auto photo = UIImage::imageWithContentsOfFile(standin::imagePath("avatar-1003"));
    ASSERT_TRUE(photo);
    // Only the edited image is supplied; the controller must take it from this key.
    picker->simulateFinishPickingMediaWithInfo(Value::dictionary({{UIImagePickerControllerEditedImage, Value(photo)}}));
    // The uploaded icon URL has a variable suffix, so only the fixed part is searched for.
    ASSERT_TRUE(pumpMainUntil([&] { return account()["icon"].stringValue().find("/img/uploaded-avatar-1001-") != std::string::npos; }));
    ASSERT_TRUE(pumpMainUntil([&] { return !flow->modalViewController(); }));
    const auto uploads = service.server().requests("/m/upload-icon.json");
    ASSERT_EQ(uploads.size(), 1u);
    bool jpeg = false;
    // Looks for the multipart part named "icon". Its file name, content type and leading bytes
    // must all match; a later "icon" part would override an earlier result, and no such part
    // leaves jpeg false.
    for (const auto& part : standin::multipartParts(uploads[0])) {
        if (part.name == "icon") {
            jpeg = part.fileName == "avatar.jpg" && part.contentType == "image/jpeg" &&
                   part.content.starts_with("\xFF\xD8\xFF");
        }
    }
    EXPECT_TRUE(jpeg);
    // The new avatar shows.
    ASSERT_TRUE(pumpMainUntil([&] {
        // Waits for the button's normal background to be an image at least 100 points wide, which
        // shows that the new avatar was loaded and set.
        auto image = profile->avatarButton()->backgroundImageForState(UIControlStateNormal);
        return image && image->size().width >= 100;
    }));

    // "换个封面" asks the service for a cover; it shows and is kept.
    profile->reloadButton()->sendActionsForControlEvents(UIControlEventTouchUpInside);
    // The route's reply names this cover, and the account keeps it.
    ASSERT_TRUE(pumpMainUntil([&] { return account()["cover"].stringValue().ends_with("/img/video-3002.png"); }));
    const auto covers = service.server().requests("/m/upload-cover.json");
    ASSERT_EQ(covers.size(), 1u);
    for (const auto& part : standin::multipartParts(covers[0])) {
        EXPECT_NE(part.name, "cover") << "no picture: the service picks the cover";
    }
}

// A person changes the avatar through the device's own screens: "相册" and a picture of the album's
// grid, then "拍照" and the camera's shutter and "使用". Each goes up as a square JPEG.
// Typing a nick, the person taps "更换头像": the keyboard goes down before the sheet comes up, and the
// nick typed is ended as a tap beside the field ends it (sent when the rule allows it; refused with its
// alert, and no sheet over it, when not).
TEST_F(ProfileTest, TheAvatarSheetPutsTheKeyboardAwayAndEndsTheNick)
{
    logIn();
    auto profile = openProfile();
    waitForProfileRead(profile);
    auto nick = profile->nickField();
    // An accepted nick comes first and then a refused one, so both branches of ending the edit
    // through the avatar button are covered.
    const struct {
        const char* nick;
        bool sent;
    } cases[] = {{"小明同学", true}, {"abc", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nick);
        UIAlertView::resetRecords();
        UIActionSheet::resetRecords();
        // The window is laid out so that the frames behind the tap points are current.
        window->layoutIfNeeded();
        // A real tap in the field's centre, instead of becomeFirstResponder, also exercises hit
        // testing on the header.
        window->simulateTap(middle(nick));
        ASSERT_TRUE(nick->isFirstResponder());
        type(nick, c.nick);
        // The keyboard must be up before the button tap, or the check that it goes down would
        // prove nothing.
        ASSERT_TRUE(UIKeyboard::isVisible());
        window->simulateTap(middle(profile->changeAvatarButton()));
        EXPECT_FALSE(nick->isFirstResponder());
        EXPECT_FALSE(UIKeyboard::isVisible()) << "no keyboard left up behind the sheet";
        if (c.sent) {
            ASSERT_TRUE(UIActionSheet::currentSheet());
            EXPECT_EQ(UIActionSheet::currentSheet()->buttonTitles(), (std::vector<std::string>{"拍照", "相册", "取消"}));
            EXPECT_FALSE(alert());
            ASSERT_TRUE(pumpMainUntil([&] { return account()["nick"].stringValue() == c.nick; }));
            // Cancel, at index 2, removes the sheet so the next case starts with none.
            UIActionSheet::currentSheet()->simulateClickButtonAtIndex(2);
        } else {
            ASSERT_TRUE(alert());
            EXPECT_EQ(alert()->message(), "昵称为4-16个字符之间的大小写英文、数字、符号、中文组合");
            // A refused nick puts up its alert, and the sheet is held back so the two do not
            // stack.
            EXPECT_FALSE(UIActionSheet::currentSheet()) << "no sheet over the nick's alert";
        }
    }
    // Not typing: the button only shows the sheet.
    UIActionSheet::resetRecords();
    UIAlertView::resetRecords();
    // Baseline taken after the loop, so the last check only counts requests from this tap.
    const size_t sent = requestCount("/m/modify-info.json");
    window->simulateTap(middle(profile->changeAvatarButton()));
    EXPECT_TRUE(UIActionSheet::currentSheet());
    EXPECT_FALSE(alert());
    drainMain();
    // Draining the main queue first makes sure a late request would have been counted.
    EXPECT_EQ(requestCount("/m/modify-info.json"), sent);
}

TEST_F(ProfileTest, TheAvatarComesFromTheAlbumGridOrTheCameraAsAPersonPicksIt)
{
    // Announcing the cameras makes the rear device available, and seeding puts the three album
    // pictures in place. Both must happen before the picker is opened.
    AVCaptureDevice::announceCamerasToImagePicker();
    ASSERT_TRUE(UIImagePickerController::isCameraDeviceAvailable(UIImagePickerControllerCameraDeviceRear));
    ASSERT_TRUE(UIImagePickerController::seedMediaLibraryIfNeeded());
    logIn();
    auto profile = openProfile();
    waitForProfileRead(profile);
    // Shadows the fixture's middle with the same centre-to-window conversion.
    auto middle = [](const Ref<UIView>& view) {
        return view->convertPoint_toView(CGPointMake(CGRectGetMidX(view->bounds()), CGRectGetMidY(view->bounds())),
                                         nullptr);
    };
    auto sheetButton = [](NSInteger index) {
        auto sheet = UIActionSheet::currentSheet();
        // Sheet button frames are relative to the sheet. The overlay frame's origin is added to
        // turn a button centre into a screen point.
        const CGRect frame = UIWindowOverlayFrame(sheet, UIScreenInput::screenSize());
        const CGRect button = sheet->buttonFrameAtIndex(index);
        return CGPointMake(frame.origin.x + CGRectGetMidX(button), frame.origin.y + CGRectGetMidY(button));
    };
    // Returns null when the avatar tap puts up no sheet. Otherwise it waits until the picker's
    // source screen is loaded; if that wait times out, the last cast is returned as it stands.
    auto openPicker = [&](NSInteger button) {
        window->layoutIfNeeded();
        UIScreenInput::tap(middle(profile->changeAvatarButton()));
        Ref<UIImagePickerController> picker;
        if (!UIActionSheet::currentSheet()) return picker;
        UIScreenInput::tap(sheetButton(button));
        pumpMainUntil([&] {
            picker = std::dynamic_pointer_cast<UIImagePickerController>(flow->modalViewController());
            return picker && picker->sourceScreen() && picker->sourceScreen()->isViewLoaded();
        });
        window->layoutIfNeeded();
        return picker;
    };
    // Decodes every "icon" part of every upload so far. A part that does not decode still adds
    // CGSizeZero, so index i keeps matching upload i.
    auto uploadedSizes = [&] {
        std::vector<CGSize> sizes;
        for (const auto& upload : service.server().requests("/m/upload-icon.json")) {
            for (const auto& part : standin::multipartParts(upload)) {
                if (part.name == "icon") {
                    auto image = UIImage::imageWithData(NSData::dataWithString(part.content));
                    sizes.push_back(image ? image->size() : CGSizeZero);
                }
            }
        }
        return sizes;
    };

    // The avatar is edited: the move-and-scale screen comes up, and the person takes the frame as it starts.
    auto chooseInFrame = [&](const Ref<UIImagePickerController>& picker) {
        Ref<UIButton> choose;
        std::function<void(const Ref<UIView>&)> look = [&](const Ref<UIView>& view) {
            for (const auto& sub : view->subviews()) {
                auto button = std::dynamic_pointer_cast<UIButton>(sub);
                if (button && button->titleForState(UIControlStateNormal) == "选取") choose = button;
                look(sub);
            }
        };
        look(picker->topViewController()->view());
        ASSERT_TRUE(choose);
        window->layoutIfNeeded();
        UIScreenInput::tap(middle(choose));
    };
    auto picker = openPicker(1);
    ASSERT_TRUE(picker);
    std::vector<Ref<UIControl>> thumbs;
    // Thumbnails are looked for only two levels down: controls that are children of the source
    // screen view's direct subviews.
    for (const auto& view : picker->sourceScreen()->view()->subviews()) {
        for (const auto& inner : view->subviews()) {
            if (auto control = std::dynamic_pointer_cast<UIControl>(inner)) thumbs.push_back(control);
        }
    }
    // The three pictures seeded above must appear as three thumbnails.
    ASSERT_EQ(thumbs.size(), 3u) << "the three seeded pictures";
    UIScreenInput::tap(middle(thumbs[0]));
    chooseInFrame(picker);
    ASSERT_TRUE(pumpMainUntil([&] { return uploadedSizes().size() == 1 && !flow->modalViewController(); }));
    // The uploaded avatar must be a 360 by 360 square.
    EXPECT_EQ(uploadedSizes()[0], CGSizeMake(360, 360));

    picker = openPicker(0);
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->sourceType(), UIImagePickerControllerSourceTypeCamera);
    Ref<UIControl> shutter;
    Ref<UIButton> use;
    // "使用" is the button with that title. The shutter is any control that is not a UIButton. In
    // both cases the last one found in the walk wins.
    std::function<void(const Ref<UIView>&)> find = [&](const Ref<UIView>& view) {
        for (const auto& sub : view->subviews()) {
            auto button = std::dynamic_pointer_cast<UIButton>(sub);
            if (button && button->titleForState(UIControlStateNormal) == "使用") use = button;
            if (!button && std::dynamic_pointer_cast<UIControl>(sub)) shutter = std::dynamic_pointer_cast<UIControl>(sub);
            find(sub);
        }
    };
    find(picker->sourceScreen()->view());
    ASSERT_TRUE(shutter && use);
    UIScreenInput::tap(middle(shutter));
    window->layoutIfNeeded();
    // "使用" must be visible after the shutter tap, or tapping it would hit nothing.
    ASSERT_FALSE(use->isHidden());
    UIScreenInput::tap(middle(use));
    chooseInFrame(picker);
    ASSERT_TRUE(pumpMainUntil([&] { return uploadedSizes().size() == 2 && !flow->modalViewController(); }));
    // The camera upload is the second one and must also be 360 by 360.
    EXPECT_EQ(uploadedSizes()[1], CGSizeMake(360, 360));
}

// With the service gone a nick or an avatar cannot be saved: the screen says so, the nick field shows the
// saved nick again, and the avatar stays the saved one.
TEST_F(ProfileTest, ANickOrAvatarThatCannotBeSavedSaysSoAndShowsTheSavedOne)
{
    logIn();
    auto profile = openProfile();
    waitForProfileRead(profile);
    // A copy of the account taken before the service is lost, used to show the icon is left
    // unchanged.
    const Value saved = account();
    ::setenv("OMBRI_SERVICE_HOST", RefusingPort::shared().hostPort().c_str(), 1);
    // The text of the failure box on the screen, once one shows (taken away).
    auto toldOnScreen = [&] {
        std::string text;
        pumpMainUntil([&] {
            for (const Ref<UIView>& view : profile->view()->subviews()) {
                auto box = std::dynamic_pointer_cast<ProgressHUD>(view);
                auto label = box ? std::dynamic_pointer_cast<UILabel>(box->customView()) : nullptr;
                if (label) {
                    text = label->text();
                    box->removeFromSuperview();
                    return true;
                }
            }
            return false;
        });
        return text;
    };

    // The nick's editing ends with a tap beside the field, with the keyboard's own key that puts it away,
    // with its "完成" key, or with Return on the desktop's keyboard.
    const auto tapKey = [](const char* label, const char* caption) {
        auto keyboard = UIKeyboard::keyboardView();
        ASSERT_TRUE(keyboard);
        if (caption != nullptr) {
            EXPECT_EQ(keyboard->returnKeyTitle(), caption);
        }
        const CGRect key = keyboard->frameOfKey(label);
        UIScreenInput::tap(CGPointMake(CGRectGetMidX(key) + UIKeyboard::frame().origin.x,
                                       CGRectGetMidY(key) + UIKeyboard::frame().origin.y));
    };
    // Each of the four endings must end editing and try to save, so each one must produce the
    // failure box.
    const std::vector<std::pair<const char*, std::function<void()>>> endings = {
        {"tap beside", [&] { tapTopArea(profile); }},
        {"keyboard away", [&] { tapKey("hide", nullptr); }},
        {"完成", [&] { tapKey("return", "完成"); }},
        {"Return", [&] { ASSERT_TRUE(UIScreenInput::pressReturn()); }},
    };
    for (const auto& [name, end] : endings) {
        SCOPED_TRACE(name);
        window->simulateTap(middle(profile->nickField()));
        ASSERT_TRUE(profile->nickField()->isFirstResponder());
        // "XM222" is 5 bytes and passes the 4 to 16 byte rule, so a save is actually tried and
        // then fails.
        type(profile->nickField(), "XM222");
        window->layoutIfNeeded();
        end();
        EXPECT_FALSE(profile->nickField()->isFirstResponder());
        EXPECT_EQ(toldOnScreen(), "网络连接有问题，昵称未保存");
        // After the failure the field goes back to the saved nick instead of keeping "XM222".
        EXPECT_EQ(profile->nickField()->text(), "小明");
        EXPECT_EQ(account()["nick"].stringValue(), "小明");
    }

    profile->changeAvatarButton()->sendActionsForControlEvents(UIControlEventTouchUpInside);
    ASSERT_TRUE(UIActionSheet::currentSheet());
    // Index 1 is the album, whose finished pick starts an upload to the unreachable service.
    UIActionSheet::currentSheet()->simulateClickButtonAtIndex(1);
    Ref<UIImagePickerController> picker;
    ASSERT_TRUE(pumpMainUntil([&] {
        return (picker = std::dynamic_pointer_cast<UIImagePickerController>(flow->modalViewController())) != nullptr;
    }));
    auto photo = UIImage::imageWithContentsOfFile(standin::imagePath("avatar-1003"));
    ASSERT_TRUE(photo);
    picker->simulateFinishPickingMediaWithInfo(Value::dictionary({{UIImagePickerControllerEditedImage, Value(photo)}}));
    EXPECT_EQ(toldOnScreen(), "网络连接有问题，头像未保存");
    EXPECT_TRUE(pumpMainUntil([&] { return !flow->modalViewController(); }));
    // The stored icon is compared as a whole value with the copy saved before the failures.
    EXPECT_EQ(account()["icon"], saved["icon"]);
}

// The reply is checked in the order newCover, newIcon, nick, and only the first key present
// changes the account. The first case has all three and changes only the cover; the last has none
// and changes nothing.
TEST_F(ProfileTest, OnlyTheFirstKnownKeyOfAChangeReplyCounts)
{
    logIn();
    auto profile = openProfile();
    waitForProfileRead(profile);
    const std::string cover = standin::imageUrl(service.hostPort(), "video-3001");
    const std::string icon = standin::imageUrl(service.hostPort(), "avatar-1004");
    const struct {
        std::string body;
        bool coverChanged, iconChanged, nickChanged;
    } cases[] = {
        {R"({"status":200,"newCover":")" + cover + R"(","newIcon":")" + icon + R"(","nick":"新名字"})", true, false, false},
        {R"({"status":200,"newIcon":")" + icon + R"(","nick":"新名字"})", false, true, false},
        {R"({"status":200,"nick":"新名字"})", false, false, true},
        {R"({"status":200,"msg":"好的"})", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // Logging in again resets the account, so before holds the stored values and not those
        // from the previous case.
        logIn();
        const Value before = account();
        const size_t asked = requestCount("/m/upload-cover.json");
        // The cover route is overridden with this case's body. The earlier count lets the wait
        // below tell this request apart.
        service.server().route("/m/upload-cover.json", [body = c.body](const standin::Request&) { return jsonReply(body); });
        profile->reloadButton()->sendActionsForControlEvents(UIControlEventTouchUpInside);
        ASSERT_TRUE(service.server().waitForRequests("/m/upload-cover.json", asked + 1, std::chrono::seconds(5)));
        const bool changes = c.coverChanged || c.iconChanged || c.nickChanged;
        // When nothing should change the wait is zero seconds, so the expectation checks that the
        // account still equals before at this point.
        EXPECT_EQ(pumpMainUntil([&] { return !account().isEqual(before); }, std::chrono::seconds(changes ? 5 : 0)), changes);
        EXPECT_EQ(account()["cover"].stringValue(), c.coverChanged ? cover : before["cover"].stringValue());
        EXPECT_EQ(account()["icon"].stringValue(), c.iconChanged ? icon : before["icon"].stringValue());
        EXPECT_EQ(account()["nick"].stringValue(), c.nickChanged ? "新名字" : before["nick"].stringValue());
        if (c.nickChanged) {
            // A nick taken from the reply must also show in the field, not only in the account.
            EXPECT_EQ(profile->nickField()->text(), "新名字");
        }
    }
}

TEST_F(ProfileTest, RowsOpenTheFormsAndOnlyOwnAccountsChangeThePassword)
{
    // The password form opens only when both unbind keys are true. A nil value or a false value
    // refuses it with the alert.
    const struct {
        Value unbindQ, unbindLumo;
        bool opens;
    } cases[] = {
        {Value(true), Value(true), true},
        {Value(), Value(true), false},
        {Value(true), Value(false), false},
    };
    for (const auto& c : cases) {
        // Each case logs in with its own pair of values and opens a fresh profile.
        logIn({{"unbindQWeibo", c.unbindQ}, {"unbindLumoWeibo", c.unbindLumo}});
        UIAlertView::resetRecords();
        auto profile = openProfile();
        // Row 1 is "修改密码"; its tap must be handled whether or not the form then opens.
        ASSERT_TRUE(profile->tableView()->simulateTapOnRowAtIndexPath(row(1)));
        if (c.opens) {
            EXPECT_TRUE(pushed<ChangePasswordController>());
        } else {
            drainMain();
            // When refused, the profile stays on top and nothing is pushed.
            EXPECT_EQ(top(), profile);
            ASSERT_TRUE(alert());
            EXPECT_EQ(alert()->title(), "提示");
            EXPECT_EQ(alert()->message(), "第三方登陆账号无法修改密码");
        }
        // Clears what root presents and drains the main queue, so each case starts without the
        // previous screens.
        root->dismissModalViewControllerAnimated(false);
        drainMain();
    }
    logIn();
    auto profile = openProfile();
    // Rows 2 and 3 open their forms for any account, without the check that row 1 makes.
    ASSERT_TRUE(profile->tableView()->simulateTapOnRowAtIndexPath(row(2)));
    EXPECT_TRUE(pushed<ChangePhoneController>());
    flow->popViewControllerAnimated(false);
    ASSERT_TRUE(profile->tableView()->simulateTapOnRowAtIndexPath(row(3)));
    EXPECT_TRUE(pushed<CheckEmailController>());
}

// ---- The password form ---------------------------------------------------------------------------

class PasswordTest : public ProfileTest {
protected:
    // Logs in with both unbind keys true, which the row needs before it opens the form. It
    // installs the RecordingEngine before the profile opens and returns null if the form is never
    // pushed.
    Ref<ChangePasswordController> openForm()
    {
        logIn({{"unbindQWeibo", Value(true)}, {"unbindLumoWeibo", Value(true)}});
        engine = std::make_shared<RecordingEngine>();
        // ProfileTest::TearDown clears this again, so no other test sees the engine.
        SessionHooks::setEngineSession(engine);
        auto profile = openProfile();
        profile->tableView()->simulateTapOnRowAtIndexPath(row(1));
        auto form = pushed<ChangePasswordController>();
        if (form) {
            form->tableView()->layoutIfNeeded();
        }
        return form;
    }
    // Types into all three fields, each replacing what the field held before.
    void fill(const Ref<ChangePasswordController>& form, const std::string& old, const std::string& password,
              const std::string& confirm)
    {
        type(form->oldPasswordField(), old);
        type(form->passwordField(), password);
        type(form->confirmPasswordField(), confirm);
    }
    std::shared_ptr<RecordingEngine> engine;
};

TEST_F(PasswordTest, FormShowsThreeSecureFieldsAndChecksInOrder)
{
    auto form = openForm();
    ASSERT_TRUE(form);
    EXPECT_EQ(form->title(), "修改密码");
    EXPECT_EQ(form->navigationItem()->rightBarButtonItem()->title(), "保存");
    ASSERT_EQ(form->tableView()->numberOfRowsInSection(0), 3);
    const Ref<UITextField> fields[] = {form->oldPasswordField(), form->passwordField(), form->confirmPasswordField()};
    const char* titles[] = {"旧密码", "新密码", "重复密码"};
    const char* placeholders[] = {"请输入旧密码", "6-16位大小写英文、数字、符号", "重复密码"};
    // Each row's accessory view is its own field, and every field is secure.
    for (NSInteger r = 0; r < 3; ++r) {
        auto cell = form->tableView()->cellForRowAtIndexPath(row(r));
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->textLabel()->text(), titles[r]);
        EXPECT_EQ(cell->accessoryView(), fields[r]);
        EXPECT_TRUE(fields[r]->isSecureTextEntry());
        EXPECT_EQ(fields[r]->placeholder(), placeholders[r]);
    }

    // The cases follow the order of the checks. An empty old password is reported before anything
    // else. "abc12" is five characters, so the old password's format fails before the new one is
    // looked at. Five and seventeen characters both break the 6 to 16 rule for the new password. A
    // mismatch is reported last.
    const struct {
        const char *old, *password, *confirm, *message;
    } cases[] = {
        {"", "secret12", "secret12", "请输入原始密码!"},
        {"secret12", "", "", "请输入新密码!"},
        {"abc12", "abc", "abc", "旧密码格式不正确!"},
        {"secret12", "abc12", "abc12", "新密码格式不正确!"},
        {"secret12", "12345678901234567", "12345678901234567", "新密码格式不正确!"},
        {"secret12", "newpass1", "newpass2", "确认密码不正确!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        UIAlertView::resetRecords();
        fill(form, c.old, c.password, c.confirm);
        form->navigationItem()->rightBarButtonItem()->simulateTap();
        ASSERT_TRUE(alert());
        EXPECT_EQ(alert()->title(), "提示");
        EXPECT_EQ(alert()->message(), c.message);
        EXPECT_EQ(alert()->buttonTitleAtIndex(alert()->cancelButtonIndex()), "确定");
    }
    drainMain();
    // None of the refused cases may reach the service.
    EXPECT_EQ(requestCount("/m/modify-info.json"), 0u);
}

TEST_F(PasswordTest, SpacesAreNotTakenAndReturnWalksTheFieldsToSaving)
{
    auto form = openForm();
    ASSERT_TRUE(form);
    form->oldPasswordField()->becomeFirstResponder();
    // Spaces are dropped while typing, so "sec ret 12" leaves "secret12".
    UIKeyboard::typeText("sec ret 12");
    EXPECT_EQ(form->oldPasswordField()->text(), "secret12");
    // Return moves to the next field; Return in the last field saves.
    UIKeyboard::pressReturn();
    EXPECT_TRUE(form->passwordField()->isFirstResponder());
    UIKeyboard::typeText(" newpass 1");
    EXPECT_EQ(form->passwordField()->text(), "newpass1");
    UIKeyboard::pressReturn();
    EXPECT_TRUE(form->confirmPasswordField()->isFirstResponder());
    UIKeyboard::typeText("newpass1 ");
    EXPECT_EQ(form->confirmPasswordField()->text(), "newpass1");
    UIKeyboard::pressReturn();
    ASSERT_TRUE(service.server().waitForRequests("/m/modify-info.json", 1, std::chrono::seconds(5)));
    const auto sent = service.server().requests("/m/modify-info.json")[0].formParams();
    EXPECT_EQ(standin::findParam(sent, "pwd"), "newpass1");
    EXPECT_EQ(standin::findParam(sent, "old"), "secret12");
    // The request carries the account's token from the login.
    EXPECT_EQ(standin::findParam(sent, "token"), standin::kApiAccountToken);
}

TEST_F(PasswordTest, NewTokenIsStoredAndHandedToTheEngineBeforeTheFormCloses)
{
    auto form = openForm();
    ASSERT_TRUE(form);
    // Refused: the service's message, the form stays, nothing changes.
    fill(form, "wrong123", "newpass1", "newpass1");
    form->navigationItem()->rightBarButtonItem()->simulateTap();
    ASSERT_TRUE(alertShown());
    EXPECT_EQ(alert()->message(), "原密码错误");
    EXPECT_EQ(top(), form);
    EXPECT_EQ(account()["token"].stringValue(), standin::kApiAccountToken);
    // A refused change must not hand anything to the engine.
    EXPECT_TRUE(engine->tokens.empty());

    // Accepted without a new token: nothing changes and the form stays.
    service.server().route("/m/modify-info.json", [](const standin::Request&) { return jsonReply(R"({"status":200,"msg":"ok"})"); });
    form->navigationItem()->rightBarButtonItem()->simulateTap();
    ASSERT_TRUE(service.server().waitForRequests("/m/modify-info.json", 2, std::chrono::seconds(5)));
    // Waits for the request to finish before checking that the form is still there.
    ASSERT_TRUE(pumpMainUntil([&] { return !form->passwordRequest(); }));
    EXPECT_EQ(top(), form);
    EXPECT_EQ(account()["token"].stringValue(), standin::kApiAccountToken);
    EXPECT_TRUE(engine->tokens.empty());

    // Accepted: the new token is the account's and the engine's, then the form closes.
    standin::installAccountRoutes(service.server());
    UIAlertView::resetRecords();
    fill(form, "secret12", "newpass1", "newpass1");
    form->navigationItem()->rightBarButtonItem()->simulateTap();
    // The form closes back to the profile.
    ASSERT_TRUE(pumpMainUntil([&] { return std::dynamic_pointer_cast<MemberInfoController>(top()) != nullptr; }));
    EXPECT_EQ(account()["token"].stringValue(), "tk-pwd-8");
    // Exactly one hand-over, and it carries the new token. Since RecordingEngine reads the
    // account, this proves the token was stored before the engine was told.
    EXPECT_EQ(engine->tokens, std::vector<std::string>{"tk-pwd-8"});
    EXPECT_FALSE(alert());
}

// ---- The phone form ------------------------------------------------------------------------------

class PhoneTest : public ProfileTest {
protected:
    // Logs in with the default account, whose phone is "13800138000", and opens the form through
    // row 2.
    Ref<ChangePhoneController> openForm()
    {
        logIn();
        auto profile = openProfile();
        profile->tableView()->simulateTapOnRowAtIndexPath(row(2));
        auto form = pushed<ChangePhoneController>();
        if (form) {
            form->tableView()->layoutIfNeeded();
        }
        return form;
    }
};

// The row reads "手机号码:" and then the number, with a gap between them, as the window draws it.
TEST_F(PhoneTest, TheLabelStandsApartFromTheNumber)
{
    auto form = openForm();
    ASSERT_TRUE(form);
    auto cell = form->tableView()->cellForRowAtIndexPath(row(0));
    ASSERT_TRUE(cell);
    cell->layoutIfNeeded();
    const Ref<UILabel> label = cell->textLabel();
    // The label's end is found from the width of the drawn text rather than the label's frame,
    // converted to a window x.
    const CGFloat labelEnd =
        label->convertPoint_toView(CGPointMake(UIStringDrawing::sizeWithFont(label->text(), label->font()).width, 0),
                                   nullptr)
            .x;
    // The number starts at the text field's left edge, in window coordinates.
    const CGFloat numberStart = form->textField()->convertPoint_toView(CGPointMake(0, 0), nullptr).x;
    // At least 8 points must separate the drawn label from the number.
    EXPECT_GE(numberStart - labelEnd, 8) << "label ends at " << labelEnd << ", the number starts at " << numberStart;
}

// The phone and e-mail screens are one kind of form: their labels are written alike, at one size,
// each standing apart from its field.
TEST_F(PhoneTest, ItsLabelIsWrittenAsTheEmailScreens)
{
    auto phone = openForm();
    ASSERT_TRUE(phone);
    const Ref<UILabel> phoneLabel = phone->tableView()->cellForRowAtIndexPath(row(0))->textLabel();
    // Snapshots are written out for looking at; nothing here checks them.
    UIWindowSnapshotToSnapshotDir(window, "phone-form");
    flow->popViewControllerAnimated(false);
    // Popping the phone form must leave the profile on top, so row 3 can be tapped on it.
    auto profile = std::dynamic_pointer_cast<MemberInfoController>(top());
    ASSERT_TRUE(profile);
    profile->tableView()->simulateTapOnRowAtIndexPath(row(3));
    auto email = pushed<CheckEmailController>();
    ASSERT_TRUE(email);
    email->tableView()->layoutIfNeeded();
    const auto cell = email->tableView()->cellForRowAtIndexPath(row(0));
    ASSERT_TRUE(cell);
    cell->layoutIfNeeded();
    const Ref<UILabel> emailLabel = cell->textLabel();
    EXPECT_EQ(emailLabel->text(), "邮箱:");
    UIWindowSnapshotToSnapshotDir(window, "email-form");
    // Same size and same font name, so both forms write their labels alike.
    EXPECT_EQ(phoneLabel->font()->pointSize(), emailLabel->font()->pointSize());
    EXPECT_EQ(phoneLabel->font()->fontName(), emailLabel->font()->fontName());
    const CGFloat labelEnd =
        emailLabel
            ->convertPoint_toView(
                CGPointMake(UIStringDrawing::sizeWithFont(emailLabel->text(), emailLabel->font()).width, 0), nullptr)
            .x;
    const CGFloat fieldStart = email->textField()->convertPoint_toView(CGPointMake(0, 0), nullptr).x;
    // The e-mail field keeps the same gap of at least 8 points as the phone number.
    EXPECT_GE(fieldStart - labelEnd, 8) << "label ends at " << labelEnd << ", the field starts at " << fieldStart;
}

TEST_F(PhoneTest, FormShowsTheStoredNumberAndChecksItsPattern)
{
    auto form = openForm();
    ASSERT_TRUE(form);
    EXPECT_EQ(form->textField()->text(), "13800138000");
    EXPECT_EQ(form->textField()->keyboardType(), UIKeyboardTypePhonePad);
    EXPECT_EQ(form->textField()->placeholder(), "填写手机号码");
    auto header = std::dynamic_pointer_cast<UILabel>(form->tableView()->tableHeaderView());
    auto footer = std::dynamic_pointer_cast<UILabel>(form->tableView()->tableFooterView());
    ASSERT_TRUE(header && footer);
    EXPECT_EQ(header->text(), "手机号码");
    EXPECT_EQ(footer->text(), "手机号码,通过手机号码查找好友..");
    EXPECT_EQ(form->tableView()->cellForRowAtIndexPath(row(0))->textLabel()->text(), "手机号码:");

    // An empty number is refused with "手机号码". A number is accepted when it has 11 digits starting
    // with 1, optionally after "86" or "+86". Refused examples are a leading 2, 10 digits, 12
    // digits and a "+85" prefix.
    const struct {
        const char* number;
        const char* refusal;  // nullptr: sent
    } cases[] = {
        {"", "手机号码"},
        {"23800138000", "请输入正确的手机号"},
        {"1380013800", "请输入正确的手机号"},
        {"138001380001", "请输入正确的手机号"},
        {"+8513800138000", "请输入正确的手机号"},
        {"13800138001", nullptr},
        {"8613800138002", nullptr},
        {"+8613800138003", nullptr},
    };
    size_t sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        UIAlertView::resetRecords();
        type(form->textField(), c.number);
        form->navigationItem()->rightBarButtonItem()->simulateTap();
        if (c.refusal) {
            ASSERT_TRUE(alert());
            EXPECT_EQ(alert()->message(), c.refusal);
            // After a refusal the field stays focused, so the person can correct the number right
            // away.
            EXPECT_TRUE(form->textField()->isFirstResponder());
        } else {
            ++sent;
            ASSERT_TRUE(pumpMainUntil([&] { return account()["phone"].stringValue() == c.number; }));
            // An accepted number closes the form, and the request carries the number exactly as
            // typed.
            ASSERT_TRUE(pumpMainUntil([&] { return top() != form; })) << "the form closes";
            EXPECT_EQ(standin::findParam(service.server().requests("/m/modify-info.json").back().formParams(), "phone"),
                      c.number);
        }
        EXPECT_EQ(requestCount("/m/modify-info.json"), sent);
        // Everything is taken down and flow is cleared, so top() cannot see the old stack. A fresh
        // form is then opened for the next case.
        root->dismissModalViewControllerAnimated(false);
        drainMain();
        flow = nullptr;
        form = openForm();
        ASSERT_TRUE(form);
    }
}

// A person clicks into the field (the form's tap recogniser on its table must leave the field its
// tap), selects the stored number, types another and saves: the service gets the new one.
TEST_F(PhoneTest, ANumberTypedIntoTheClickedFieldIsTheOneSaved)
{
    auto form = openForm();
    ASSERT_TRUE(form);
    window->layoutIfNeeded();
    auto middleOf = [](const Ref<UIView>& view) {
        return view->convertPoint_toView(CGPointMake(CGRectGetMidX(view->bounds()), CGRectGetMidY(view->bounds())),
                                         nullptr);
    };
    // Named as the profile row that opened it.
    EXPECT_EQ(form->title(), "手机号填写");
    // The tap must land on the field itself and not be taken by the table's tap recogniser.
    EXPECT_EQ(UIScreenInput::tap(middleOf(form->textField())), form->textField());
    ASSERT_TRUE(form->textField()->isFirstResponder());
    // The drawn keyboard opens on its digits for a phone number.
    ASSERT_TRUE(UIKeyboard::keyboardView());
    EXPECT_EQ(UIKeyboard::keyboardView()->page(), UIKeyboardView::Digits);
    // Selecting all first makes the typed number replace the stored one instead of adding to it.
    ASSERT_TRUE(UIScreenInput::pressCommand('a'));
    ASSERT_TRUE(UIScreenInput::typeText("13800138055"));
    EXPECT_EQ(form->textField()->text(), "13800138055");

    // A tap beside the field, on the table, still puts the keyboard away.
    UIScreenInput::tap(form->tableView()->convertPoint_toView(CGPointMake(160, 40), nullptr));
    EXPECT_FALSE(form->textField()->isFirstResponder());

    // Saving goes through a tap on the bar button's own view, as a person would tap it.
    UIScreenInput::tap(middleOf(form->navigationItem()->rightBarButtonItem()->barView()));
    ASSERT_TRUE(pumpMainUntil([&] { return account()["phone"].stringValue() == "13800138055"; }));
    EXPECT_EQ(standin::findParam(service.server().requests("/m/modify-info.json").back().formParams(), "phone"),
              "13800138055");
}

TEST_F(PhoneTest, RefusalKeepsTheFormAndAnAnswerWithoutNumberRemovesIt)
{
    auto form = openForm();
    ASSERT_TRUE(form);
    // The service refuses this number with its own message, which the form shows as it stands.
    type(form->textField(), "13900000000");
    form->navigationItem()->rightBarButtonItem()->simulateTap();
    ASSERT_TRUE(alertShown());
    EXPECT_EQ(alert()->title(), "提示");
    EXPECT_EQ(alert()->message(), "该手机号已被其他账号使用");
    EXPECT_EQ(top(), form);
    EXPECT_EQ(form->textField()->text(), "13900000000");
    // A refused number leaves the stored phone unchanged.
    EXPECT_EQ(account()["phone"].stringValue(), "13800138000");

    // The route now answers 200 with no phone in the reply.
    service.server().route("/m/modify-info.json", [](const standin::Request&) { return jsonReply(R"({"status":200,"msg":"修改成功"})"); });
    form->navigationItem()->rightBarButtonItem()->simulateTap();
    ASSERT_TRUE(pumpMainUntil([&] { return top() != form; }));
    // A success without a number removes the phone key from the account instead of keeping the old
    // value.
    EXPECT_TRUE(account()["phone"].isNil());
    // Removing the phone must not log the person out.
    EXPECT_TRUE(isLogin());
}

// A change the service never took is told where the person looks, in whole words, whatever went wrong:
// the connection lost, a reply that is no JSON, a JSON 500 without a message. The form stays with what
// was typed, and 保存 sends it again once the service answers.
TEST_F(ProfileTest, AChangeThatFailsSaysWhyAndTheFormKeepsWhatWasTyped)
{
    // Each form gives its profile row, how to get the pushed screen, how to fill it, how to read
    // back what was typed, the text that must be kept, and how to see whether its request is still
    // running.
    const struct {
        const char* form;
        NSInteger row;
        std::function<Ref<UIViewController>()> open;
        std::function<void(const Ref<UIViewController>&)> fill;
        std::function<std::string(const Ref<UIViewController>&)> typed;
        std::string kept;
        std::function<bool(const Ref<UIViewController>&)> running;
    } forms[] = {
        {"phone", 2, [&] { return Ref<UIViewController>(pushed<ChangePhoneController>()); },
         [](const Ref<UIViewController>& s) { type(std::dynamic_pointer_cast<ChangePhoneController>(s)->textField(), "13800138055"); },
         [](const Ref<UIViewController>& s) { return std::dynamic_pointer_cast<ChangePhoneController>(s)->textField()->text(); },
         "13800138055",
         [](const Ref<UIViewController>& s) { return std::dynamic_pointer_cast<ChangePhoneController>(s)->changePhoneRequest() != nullptr; }},
        {"password", 1, [&] { return Ref<UIViewController>(pushed<ChangePasswordController>()); },
         [](const Ref<UIViewController>& s) {
             auto form = std::dynamic_pointer_cast<ChangePasswordController>(s);
             type(form->oldPasswordField(), "secret12");
             type(form->passwordField(), "newpass1");
             type(form->confirmPasswordField(), "newpass1");
         },
         [](const Ref<UIViewController>& s) { return std::dynamic_pointer_cast<ChangePasswordController>(s)->passwordField()->text(); },
         "newpass1",
         [](const Ref<UIViewController>& s) { return std::dynamic_pointer_cast<ChangePasswordController>(s)->passwordRequest() != nullptr; }},
        {"e-mail", 3, [&] { return Ref<UIViewController>(pushed<CheckEmailController>()); },
         [](const Ref<UIViewController>& s) { type(std::dynamic_pointer_cast<CheckEmailController>(s)->textField(), "ming@example.com"); },
         [](const Ref<UIViewController>& s) { return std::dynamic_pointer_cast<CheckEmailController>(s)->textField()->text(); },
         "ming@example.com",
         [](const Ref<UIViewController>& s) { return std::dynamic_pointer_cast<CheckEmailController>(s)->changeEmailRequest() != nullptr; }},
    };
    // Each fault is put on the modify route, paired with the whole message the alert must show for
    // it.
    const struct {
        const char* name;
        standin::Fault fault;
        const char* says;
    } failures[] = {
        {"the connection lost", standin::Fault::closeWithoutAnswer(), "服务器的回复没有传完连接就断开了，请稍后再试。"},
        {"no JSON", standin::Fault::notJson(), "服务器的回复无法识别，请稍后再试。"},
        {"a JSON 500 without a message", standin::Fault::status(500, R"({"status":500})"), "服务器的回复无法识别，请稍后再试。"},
    };
    for (const auto& f : forms) {
        SCOPED_TRACE(f.form);
        // An account of the service's own, whose password may be changed.
        logIn({{"unbindQWeibo", Value(true)}, {"unbindLumoWeibo", Value(true)}});
        auto profile = openProfile();
        ASSERT_TRUE(profile->tableView()->simulateTapOnRowAtIndexPath(row(f.row)));
        const Ref<UIViewController> form = f.open();
        ASSERT_TRUE(form);
        f.fill(form);
        for (const auto& failure : failures) {
            SCOPED_TRACE(failure.name);
            UIAlertView::resetRecords();
            // The fault is added before the tap; the count taken next lets the wait pick out this
            // request.
            service.server().addFault("/m/modify-info.json", failure.fault);
            const size_t sent = requestCount("/m/modify-info.json");
            window->simulateTap(middle(form->navigationItem()->rightBarButtonItem()->barView()));
            ASSERT_TRUE(service.server().waitForRequests("/m/modify-info.json", sent + 1, std::chrono::seconds(10)));
            // The alert is checked only once the form's own request has finished.
            ASSERT_TRUE(pumpMainUntil([&] { return !f.running(form); }));
            ASSERT_TRUE(alertShown());
            EXPECT_EQ(alert()->title(), "提示");
            EXPECT_EQ(alert()->message(), failure.says);
            // Clicking the alert's button must leave the form on top with the typed text still in
            // it.
            alert()->simulateClickButtonAtIndex(0);
            EXPECT_EQ(top(), form);
            EXPECT_EQ(f.typed(form), f.kept);
        }
        // The service answers again: the same 保存 goes through and the form closes.
        UIAlertView::resetRecords();
        // The same save is tapped again after the faults, now with the service answering, and the
        // form must close.
        window->simulateTap(middle(form->navigationItem()->rightBarButtonItem()->barView()));
        ASSERT_TRUE(pumpMainUntil([&] { return top() != form; }));
        // Clears the presented screens so the next form starts from a fresh login and profile.
        root->dismissModalViewControllerAnimated(false);
        drainMain();
    }
}

}  // namespace ProfileTest_cpp
}  // namespace
