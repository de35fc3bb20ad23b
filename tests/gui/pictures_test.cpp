// The drawn pictures: program icons from the embedded drawings, the banner
// with its title at the window's width and the pixel ratio, and the
// animation that runs its timer only while active.
#include "gui/pictures.h"

#include <QApplication>
#include <QImage>
#include <QtTest>

namespace {

// Count of pixels that are not fully transparent.
int Opaque(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) count += qAlpha(image.pixel(x, y)) > 0;
    return count;
}

}  // namespace

class PicturesTest : public QObject {
    Q_OBJECT
private slots:
    void ProgramIconsAreDrawn_data() {
        QTest::addColumn<QString>("program");
        QTest::newRow("FVN") << "FVN";
        QTest::newRow("MWN") << "MWN";
        QTest::newRow("DMW") << "DMW";
        QTest::newRow("launcher") << "launcher";
    }
    void ProgramIconsAreDrawn() {
        QFETCH(QString, program);
        const QIcon icon = qm::gui::ProgramIcon(program.toStdString());
        QVERIFY(!icon.isNull());
        // Drawn at any size: a large part of the square is covered, the
        // corners partly stay clear.
        for (int side : {16, 32, 64, 256}) {
            const QImage image = icon.pixmap(side, side).toImage();
            QCOMPARE(image.width(), side);
            const int covered = Opaque(image);
            QVERIFY2(covered > side * side / 3 && covered < side * side, qPrintable(QString::number(covered)));
        }
    }

    void EachProgramHasItsOwnIcon() {
        QSet<QByteArray> seen;
        for (const char* name : {"FVN", "MWN", "DMW", "launcher"}) {
            const QImage image = qm::gui::ProgramIcon(name).pixmap(48, 48).toImage();
            seen.insert(QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()));
        }
        QCOMPARE(seen.size(), 4);
        QVERIFY(qm::gui::ProgramIcon("nothing").isNull());
    }

    void BannerHasTheWidthAndTheTitle_data() {
        QTest::addColumn<int>("width");
        QTest::newRow("main window") << 479;
        QTest::newRow("wide") << 1200;
        QTest::newRow("narrow") << 120;
    }
    void BannerHasTheWidthAndTheTitle() {
        QFETCH(int, width);
        const QPixmap banner = qm::gui::BannerPicture("FVN", width);
        const qreal ratio = banner.devicePixelRatio();
        QCOMPARE(ratio, qApp->devicePixelRatio());
        QCOMPARE(banner.width(), qRound(width * ratio));
        QCOMPARE(banner.height(), qRound(60 * ratio));
        // The title is drawn: another title changes the picture, no title
        // changes it too.
        const QImage titled = banner.toImage();
        QVERIFY(titled != qm::gui::BannerPicture("FVN", width, "Other").toImage());
        QVERIFY(titled != qm::gui::BannerPicture("FVN", width, "").toImage());
        QCOMPARE(titled, qm::gui::BannerPicture("FVN", width, "Ferrovan").toImage());
    }

    // The frame timer runs only while the animation is active; the frames
    // differ from each other.
    void AnimationRunsOnlyWhileActive() {
        qm::gui::TAnimate animate("FVN");
        animate.show();
        QCOMPARE(animate.size(), QSize(48, 48));
        QVERIFY(!animate.TimerRunning());
        const int idleFrame = animate.Frame();
        QTest::qWait(3 * qm::gui::TAnimate::kFrameMs);
        QCOMPARE(animate.Frame(), idleFrame);

        animate.SetActive(true);
        QVERIFY(animate.TimerRunning());
        QTRY_VERIFY_WITH_TIMEOUT(animate.Frame() != idleFrame, 2000);

        animate.SetActive(false);
        QVERIFY(!animate.TimerRunning());
        const int stopped = animate.Frame();
        QTest::qWait(3 * qm::gui::TAnimate::kFrameMs);
        QCOMPARE(animate.Frame(), stopped);

        animate.SetActive(true);
        animate.SetFrame(0);
        const QImage first = animate.grab().toImage();
        animate.SetFrame(qm::gui::TAnimate::kFrames / 2);
        const QImage middle = animate.grab().toImage();
        QVERIFY(first != middle);
        animate.SetFrame(qm::gui::TAnimate::kFrames);  // wraps to the first
        QCOMPARE(animate.Frame(), 0);
        QCOMPARE(animate.grab().toImage(), first);
        animate.SetActive(false);
    }
};

QTEST_MAIN(PicturesTest)
#include "pictures_test.moc"
