// The usage agreement dialog shown before first use.
#pragma once

#include <QMessageBox>

#include <QMargins>

class QLabel;
class QPushButton;

namespace vantorix::ui {

class AgreementTextArea;

// A message box with the agreement text and two buttons: "暂不使用"
// (reject_button) and "同意并开始使用" (accept_button). Neither button has a
// reject role, so Escape and the title bar's close leave it open.
//
// Each time it is shown it fits the free area of its screen and is centred
// on it. Where the whole text fits it has the size a QMessageBox would give
// it; on a screen too small for it the box takes the free height and the
// agreement text scrolls, while the buttons stay in view.
class DisclaimerDialog : public QMessageBox {
    Q_OBJECT
  public:
    explicit DisclaimerDialog(QWidget* parent);

    // Runs the box modally. Returns QDialog::Accepted exactly when
    // accept_button was clicked, and then has saved the agreement file
    // (save_disclaimer_agreement) before returning; any other ending gives
    // QDialog::Rejected.
    int exec() override;

    QPushButton* reject_button = nullptr;
    QPushButton* accept_button = nullptr;

  protected:
    bool event(QEvent* event) override;

  private:
    void put_text_in_layout();
    void fit_to_screen();
    void centre_on_screen();

    QLabel* text_label_ = nullptr;
    AgreementTextArea* text_area_ = nullptr;
    QMargins fitted_frame_;
};

// The agreement gate, passed before the main window exists: with an
// agreement recorded in the agreement file it returns true at once;
// otherwise it runs DisclaimerDialog and returns whether the user agreed
// (the file is then written).
bool pass_agreement_gate();

// The dialog's rich-text body and style sheet.
QString disclaimer_body_html();
QString disclaimer_style_sheet();

}  // namespace vantorix::ui
