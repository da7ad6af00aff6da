/*
 * Makes the test process's single QApplication and gives widget tests ways to judge colours: a
 * dark palette set for a scope, the contrast between two colours, and the background and ink read
 * back from a widget's rendered pixels. TDarkDesktop changes the application-wide palette, so it
 * needs EnsureQApplication first, and widgets made while it lives take its colours.
 */
#include "QtTestApp.h"

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

QApplication &EnsureQApplication() {
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance()))
        return *app;
    // Set only when absent, and before the QApplication is made, because the platform is chosen
    // when it is constructed; a platform the caller already picked is kept.
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Static because QApplication keeps references to argc and argv, which must stay valid as long
    // as it lives.
    static int argc = 1;
    static char name[] = "tarnwick-tests";
    static char *argv[] = {name, nullptr};
    return *new QApplication(argc, argv);  // lives until the process ends
}

TDarkDesktop::TDarkDesktop() : FOld(QApplication::palette()) {
    // Roles in QPalette's order, WindowText to PlaceholderText.
    const char *active[] = {"#ffffff", "#424245", "#979797", "#5e5c5b", "#302f2e", "#4a4947", "#ffffff",
                            "#ffffff", "#ffffff", "#3d3d3d", "#222020", "#e7e4e0", "#12608a", "#f9f9f9",
                            "#0986d3", "#a70b06", "#5c5b5a", "#ffffff", "#3f3f36", "#ffffff", "#80ffffff"};
    const char *disabled[] = {"#808080", "#424245", "#979797", "#5e5c5b", "#302f2e", "#4a4947", "#808080",
                              "#ffffff", "#808080", "#3d3d3d", "#222020", "#e7e4e0", "#12608a", "#808080",
                              "#0986d3", "#a70b06", "#5c5b5a", "#ffffff", "#3f3f36", "#ffffff", "#80ffffff"};
    QPalette dark;
    // Both arrays are indexed by the role's enum value, so each needs a slot for NoRole even
    // though that role is skipped here.
    for (int role = 0; role <= int(QPalette::PlaceholderText); ++role) {
        if (role == int(QPalette::NoRole)) continue;
        auto r = QPalette::ColorRole(role);
        dark.setColor(QPalette::Active, r, QColor(active[role]));
        // Inactive windows get the active colours, so a window losing focus does not change what a
        // test sees.
        dark.setColor(QPalette::Inactive, r, QColor(active[role]));
        dark.setColor(QPalette::Disabled, r, QColor(disabled[role]));
    }
    QApplication::setPalette(dark);
}

TDarkDesktop::~TDarkDesktop() { QApplication::setPalette(FOld); }

double ContrastRatio(const QColor &A, const QColor &B) {
    auto luminance = [](const QColor &c) {
        auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    // With white and black the luminances are 1 and 0, giving 1.05 / 0.05 = 21; two equal colours
    // give 1.
    double a = luminance(A), b = luminance(B);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

TPaintedColours PaintedColours(QWidget *Widget) {
    QImage picture = Widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    std::map<QRgb, int> counts;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) ++counts[picture.pixel(x, y)];
    TPaintedColours painted;
    int most = 0;
    // The map is walked in ascending QRgb order and the comparison is strict, so among equally
    // common colours the lowest value becomes the background.
    for (const auto &[rgb, n] : counts)
        if (n > most) most = n, painted.Background = QColor(rgb);
    // Starting from the background means a one-colour widget yields Ink equal to Background, a
    // contrast of 1.
    painted.Ink = painted.Background;
    for (const auto &[rgb, n] : counts)
        if (ContrastRatio(QColor(rgb), painted.Background) > ContrastRatio(painted.Ink, painted.Background))
            painted.Ink = QColor(rgb);
    return painted;
}
