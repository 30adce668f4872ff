#pragma once
// Gallery entries of the inline player switching into full screen and back, from a card of 首页 and
// from the video page's header, frame by frame as the desktop window shows them; and 首页 after a mark.
void registerFullScreenGalleryEntries();
