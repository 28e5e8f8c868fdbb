#pragma once
#include "shell/ButtonHit.h"

// The tick box of a music picker row: answers touches up to 20 points beyond its edges.
class MusicPickerButton : public ButtonHit {
    Q_OBJECT
public:
    explicit MusicPickerButton(QWidget* parent = nullptr) : ButtonHit(parent) {}
};
