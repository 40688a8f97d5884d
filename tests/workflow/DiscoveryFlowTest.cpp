// Listing, connecting through loader-init, and the identifiers looked for.
#include "WindowFlowFixture.h"

#include "app/TForm2.h"
#include "sim/ApplicationDevice.h"
#include "sim/FramedBootloader.h"

#include <QLineEdit>

namespace workflowtest {
namespace {

class DiscoveryFlow : public WindowFlow {
protected:
    // Plugs an application whose place the returned bootloader takes after loader-init. The short
    // delay keeps the restart from slowing the tests.
    std::shared_ptr<sim::FramedBootloader> plugApplication()
    {
        auto bootloader = std::make_shared<sim::FramedBootloader>(sim::pic32Bootloader());
        sim::ApplicationOptions options;
        options.restartDelay = std::chrono::milliseconds(20);
        simulated.plugApplication(sim::applicationInfo(), std::make_shared<sim::ApplicationDevice>(options),
                                  sim::bootloaderInfo(), bootloader);
        return bootloader;
    }
};

TEST_F(DiscoveryFlow, AnApplicationIsListedAndConnectBringsUpItsBootloader)
{
    plugApplication();
    openWindow();
    ASSERT_TRUE(hid::test::eventually([&] { return form->C_Devices->count() == 1; }));
    EXPECT_EQ(form->C_Devices->itemText(0), "PIC Application SIM0001 PID 04D8:0001");
    // Being listed does not select an application: the index stays -1, so the button still offers
    // a scan and nothing is restarted unasked.
    EXPECT_EQ(form->C_Devices->currentIndex(), -1);
    EXPECT_EQ(form->B_Connect->text(), "Scan");
    EXPECT_FALSE(form->B_Program->isEnabled());

    form->C_Devices->setCurrentIndex(0);
    // QComboBox emits activated() for a user's choice but not for setCurrentIndex(), so the signal
    // is sent by hand; the button's text changes through it.
    emit form->C_Devices->activated(0); // the user's choice
    EXPECT_EQ(form->B_Connect->text(), "Connect");
    form->B_Connect->click();
    EXPECT_EQ(countOf("BootLoader Found"), 2) << "set up by the scan that finds it, then by Connect";
    EXPECT_EQ(countOf("Device does not recognize Loader init"), 0);
    EXPECT_TRUE(form->B_Program->isEnabled());
    ASSERT_TRUE(waitForLine("Device ID: 4307 PIC32MX795F512L"));
    // front() is evaluated only if the assertion fails, that is, when the list has an entry.
    EXPECT_TRUE(shown.empty()) << shown.front();
}

TEST_F(DiscoveryFlow, ADeviceThatNeverRestartsGetsTenLoaderInitReports)
{
    // A bootloader simulator is plugged under the application's identifiers. It never leaves the
    // bus to come back as something else, so each loader-init goes without effect.
    simulated.plug(sim::applicationInfo(), std::make_shared<sim::FramedBootloader>(sim::pic24Bootloader()));
    openWindow();
    ASSERT_TRUE(hid::test::eventually([&] { return form->C_Devices->count() == 1; }));
    form->C_Devices->setCurrentIndex(0);
    emit form->C_Devices->activated(0);
    form->B_Connect->click();
    // The first report is not logged as a resend: 1 + 9 makes the ten.
    EXPECT_EQ(countOf("Resend Loader Init string"), 9);
    EXPECT_EQ(logLines().last(), "Device does not recognize Loader init");
    EXPECT_FALSE(form->B_Program->isEnabled());
}

TEST_F(DiscoveryFlow, ConnectOnTheListedBootloaderSetsItUpOnceMore)
{
    simulated.plug(sim::bootloaderInfo(), std::make_shared<sim::FramedBootloader>(sim::pic32Bootloader()));
    openWindow();
    ASSERT_TRUE(waitForLine("Device ID: 4307 PIC32MX795F512L"));
    form->B_Connect->click();
    EXPECT_EQ(countOf("BootLoader Found"), 2);
    // The device is a bootloader already, so Connect sets it up directly without loader-init.
    EXPECT_EQ(countOf("Resend Loader Init string"), 0);
    ASSERT_TRUE(hid::test::eventually([&] { return countOf("Device ID: 4307 PIC32MX795F512L") == 2; }));
}

// The identifier dialog as a user fills it, without a modal loop.
class FilledDialog : public app::TForm2 {
public:
    QString vendor, product;
    int result = app::mrOK;
    QString shownVendor, shownProduct;
    // The shown texts must be saved before they are overwritten, as they tell the test which
    // identifiers the window put into the dialog. The result defaults to mrOK, so the new values
    // are accepted.
    int Execute() override
    {
        shownVendor = Edit1->text();
        shownProduct = Edit2->text();
        Edit1->setText(vendor);
        Edit2->setText(product);
        return result;
    }
};

TEST_F(DiscoveryFlow, TheIdentifierDialogChangesWhatTheNextScanLooksFor)
{
    hid::platform::VirtualDeviceInfo other = sim::bootloaderInfo();
    other.vendorId = 0x1234;
    other.productId = 0x0001;
    simulated.plug(other, std::make_shared<sim::FramedBootloader>(sim::pic24Bootloader()));
    openWindow();
    ASSERT_TRUE(hid::test::eventually([&] { return activated(); }));
    // The start-up scan is over and has passed the board by, since 1234:0001 is not the 04D8:003C
    // it looked for.
    EXPECT_EQ(form->C_Devices->count(), 0);

    FilledDialog dialog;
    dialog.vendor = "1234";
    dialog.product = "1";
    form->Form2 = &dialog;
    // The double click goes to the combo box's line edit, which exists because the box is
    // editable.
    QTest::mouseDClick(form->C_Devices->lineEdit(), Qt::LeftButton);
    EXPECT_EQ(dialog.shownVendor, "04D8");
    EXPECT_EQ(dialog.shownProduct, "003C");
    // The texts are read as hexadecimal: "1234" becomes 0x1234, not the decimal number, and "1"
    // needs no leading zeros.
    EXPECT_EQ(flow().VendorID(), 0x1234);
    EXPECT_EQ(flow().ProductID(), 1);

    form->B_Connect->click(); // nothing selected: a scan
    ASSERT_TRUE(waitForLine("Device ID: 1019 PIC24FJ256GB106"));
    EXPECT_EQ(form->C_Devices->currentText(), "PIC Bootloader SIM0001 PID 1234:0001");
    // The dialog is a local variable and the form outlives it, so the pointer must not stay
    // behind.
    form->Form2 = nullptr;
}

} // namespace
} // namespace workflowtest
