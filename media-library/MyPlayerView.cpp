/*
 * Builds the player surface over its parent and logs a line when it is destroyed.
 */
#include "media-library/MyPlayerView.h"

#include "platform/foundation/Log.h"

MyPlayerView::MyPlayerView(QWidget* parent) : ui::VideoSurface(parent) {}

MyPlayerView::~MyPlayerView() { fnd::log(QStringLiteral("PlayerView Dealloc")); }
