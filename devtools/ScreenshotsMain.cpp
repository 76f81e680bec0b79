// ui-screenshots INSTALLATION TENANT DIALOG.png [LIST.png]
// Opens the key dialog over a tenant of an installation, as the switch-over in
// mode 0 would, and saves a picture of it (and of it with its first list open).
// Setting the dialog up creates missing keys: run it on a demo installation.

#include "ui/MwStKeysDialog.h"
#include "ui/QtMessagePresenter.h"

#include "platform/paradox/ParadoxStore.h"
#include "platform/table/Table.h"
#include "tools/Tools.h"
#include "vat/engine/TMwStKeys.h"

#include <QApplication>
#include <QEventLoop>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

namespace {

std::string tenantDirectory(int tenant) {
    char name[8];
    std::snprintf(name, sizeof name, "MAND%03d", tenant);
    return name;
}

std::string tenantName(const std::filesystem::path& installation, int tenant) {
    zam::TTable tenants;
    tenants.DatabaseName = (installation / "System").string();
    tenants.TableName = "STMAND.DB";
    tenants.Open();
    if (!tenants.FindKey({zam::Value(std::int64_t(tenant))}))
        throw std::runtime_error("Mandant " + std::to_string(tenant) + " nicht gefunden");
    return tenants.FieldByName("Name 1").AsString();
}

// Lets the window manager frame and place the dialog.
void settle() {
    QEventLoop loop;
    QTimer::singleShot(1000, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char** argv) {
    zam::registerParadoxDriver();
    if (argc < 4) {
        std::cerr << "Aufruf: ui-screenshots INSTALLATION MANDANT DIALOG.png [LISTE.png]\n";
        return 2;
    }
    QApplication app(argc, argv);
    zam::MsgTools().SetPresenter(std::make_shared<zam::QtMessagePresenter>());
    try {
        const std::filesystem::path installation = argv[1];
        const int tenant = std::stoi(argv[2]);

        zam::TTable taxKeys;
        taxKeys.DatabaseName = (installation / tenantDirectory(tenant)).string();
        taxKeys.TableName = "STSTEUER.DB";
        zam::TMwStKeys keys = zam::MwStKeysFor(tenant, zam::RunRates(zam::RunDirection::SwitchOver).changes);
        zam::ProposeKeys(taxKeys, keys);

        zam::TUIMwStKeys dialog;
        dialog.Setup(tenant, tenantName(installation, tenant), taxKeys, keys);
        dialog.show();
        settle();
        // With its frame, as the window manager decorates it.
        const QRect framed = dialog.frameGeometry().adjusted(-8, -8, 8, 8);
        const QPixmap window =
            dialog.screen()->grabWindow(0, framed.x(), framed.y(), framed.width(), framed.height());
        if (!window.save(QString::fromLocal8Bit(argv[3])))
            throw std::runtime_error(std::string("Kann nicht schreiben: ") + argv[3]);

        if (argc > 4) {
            dialog.activateWindow();
            dialog.cbToMw1->setFocus();
            dialog.cbToMw1->DropDown();
            settle();
            const QRect area =
                dialog.frameGeometry().united(dialog.cbToMw1->List().frameGeometry()).adjusted(-8, -8, 8, 8);
            const QPixmap shot =
                dialog.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
            if (!shot.save(QString::fromLocal8Bit(argv[4])))
                throw std::runtime_error(std::string("Kann nicht schreiben: ") + argv[4]);
            dialog.cbToMw1->CloseUp();
        }
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    return 0;
}
