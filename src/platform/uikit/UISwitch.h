#pragma once
// On/off switches: always 79 x 27 points; a tap toggles and sends value-changed (setting `on` from
// code sends nothing). The thumb slides across in 0.25 s when a tap or setOn_animated moves it, the
// tinted "ON" side growing behind it as it goes; setOn moves it at once.
#include "platform/uikit/UIControl.h"

class UISwitch : public UIControl {
public:
    static constexpr double kSlideDuration = 0.25;

    static Ref<UISwitch> initWithFrame(CGRect frame) { return makeWithFrame<UISwitch>(frame); }
    static Ref<UISwitch> create() { return makeWithFrame<UISwitch>(CGRectZero); }

    bool isOn() const { return on_; }
    bool on() const { return on_; }
    void setOn(bool on) { setOn_animated(on, false); }
    void setOn_animated(bool on, bool animated);
    Ref<UIColor> onTintColor() const { return onTintColor_; }
    void setOnTintColor(const Ref<UIColor>& color);

    // The thumb and the tinted side behind it (views of their own, so that they can slide).
    Ref<UIView> thumbView() const { return thumb_; }
    Ref<UIView> onTrackView() const { return onTrack_; }

    void setFrame(CGRect frame) override;
    CGSize sizeThatFits(CGSize size) const override { return {79, 27}; }
    void endTrackingWithTouch_withEvent(const Ref<UITouch>& touch, const Ref<UIEvent>& event) override;

    void initWithFrameBody(CGRect frame) override;

    // The plain look of the control (UIStandardLook.cpp): the "OFF" track.
    void drawRect(CGRect rect) override;

    class Thumb : public UIView {
    public:
        void drawRect(CGRect rect) override;
    };
    class OnTrack : public UIView {
    public:
        void drawRect(CGRect rect) override;
        Ref<UIColor> tint;
    };

private:
    void placeThumb();

    bool on_ = false;
    Ref<UIColor> onTintColor_;
    Ref<UIView> thumb_;
    Ref<OnTrack> onTrack_;
};
