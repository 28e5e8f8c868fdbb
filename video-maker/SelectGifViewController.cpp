#include "video-maker/SelectGifViewController.h"

SelectGifViewController::SelectGifViewController(QObject* parent) : ui::ViewController(parent) {}
