#pragma once

// The controls of the CAPTCHA settings window and how they sit: the realm's title line, the
// enable check box, the provider pop-up, the key field with its status line and removal button,
// and the bottom row (busy indicator, status line, "Annuler", "Enregistrer"). Built once into a
// window; the controller wires and drives them.

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QString;
class QWidget;

namespace quillmar {

class BusyIndicator;

struct CaptchaSettingsWindowLayout {
    // The window's size, unless the desktop's fonts need more room.
    static constexpr int kWindowWidth = 460;
    static constexpr int kWindowHeight = 320;

    QLabel* titleLabel = nullptr;
    QCheckBox* enableCheckbox = nullptr;
    QLabel* providerLabel = nullptr;
    QComboBox* providerPopUp = nullptr;
    QLabel* keyLabel = nullptr;
    QLineEdit* keyField = nullptr;
    QLabel* keyStatusLabel = nullptr;
    QPushButton* removeKeyButton = nullptr;
    BusyIndicator* progressIndicator = nullptr;
    QLabel* statusLabel = nullptr;
    QPushButton* cancelButton = nullptr;
    QPushButton* saveButton = nullptr;

    // The provider titles of the pop-up, in order; the first is the one shown for nothing chosen.
    static const QString& providerTitle(int index);
    static int providerCount();

    // Lays the controls out in `window` (which has no layout yet) and fixes its size: the key
    // field masked and empty, "Supprimer la clé…" disabled, "Enregistrer" the default button.
    static CaptchaSettingsWindowLayout build(QWidget& window);
};

}  // namespace quillmar
