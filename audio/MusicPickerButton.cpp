#include "audio/MusicPickerButton.h"
