#include "video-maker/AddGifViewController.h"

AddGifViewController::AddGifViewController(QObject* parent) : ui::ViewController(parent) {}
