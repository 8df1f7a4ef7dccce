#!/usr/bin/env python3
"""Writes the printed-text goldens from the layout rules alone, apart from the C++ renderers that are tested
against them (and the front end's printing, which reads the same files). Run from this folder."""

D = "-" * 48
END = "\x1b\x64\x08\x1b\x69"
TR = str.maketrans("ÇÖÜçöüĞğİıŞş", "COUcouGgIiSs")


def pad(left, right, size=1):
    left, right = left.translate(TR), right.translate(TR)
    width = 0 if size > 48 else 48 // max(size, 1)
    return left + " " * max(width - len(left) - len(right), 1) + right


def kurus(a):
    m = abs(a)
    return ("-" if a < 0 else "") + f"{m // 100:,}".replace(",", ".") + f",{m % 100:02d}"


def quantity(q):
    q = round(q * 1e6) / 1e6
    if abs(q - round(q)) < 1e-6:
        return str(int(round(q)))
    return f"{q:.6f}".rstrip("0").rstrip(".")


TIME = "17/12/2026 18:05"


def slip(table, owner, note, items):
    t = "\n" + f"----- {'EK SIPARIS' if note else 'YENI SIPARIS'} -----\n" + f"MASA NO: {table}\n" + D + "\n"
    for qty, name, extras, item_note in items:
        t += f"{qty}x {name}\n"
        if extras:
            t += "    Ekstra: " + ", ".join(extras) + "\n"
        if item_note:
            t += "    Not: " + item_note + "\n"
    t += D + "\n" + pad(owner, TIME) + "\n\n\n\n" + END
    return t.translate(TR)


def receipt(table, owner, lines, discount, total):
    t = "\n----- ODEME FISI -----\n" + pad("Adet  Urun", "Birim   Toplam") + "\n" + D + "\n"
    for qty, name, unit, line_total in lines:
        t += pad(f"{quantity(qty)} x {name[:24]}", f"{kurus(unit)} TL   {kurus(line_total)} TL") + "\n"
    t += D + "\n" + pad("Masa: " + table, TIME) + "\n" + pad("Yetkili: " + owner, "") + "\n" + D + "\n"
    if discount > 0:
        t += pad("Indirim Tutari:", f"{kurus(discount)} TL") + "\n"
    t += "\n" + pad("Toplam:", f"{kurus(total)} TL", 2) + "\n\n" + D + "\n"
    t += "Mali degeri yoktur.\nTesekkurler\n\n\n\n" + END
    return t.translate(TR)


LONG_NAME = "Izgara Levrek ve Mevsim Salata"  # 30 characters

FILES = {
    "slip-new.bin": slip("Bahçe 3", "Ayşe", None, [
        (2, "Şiş Köfte Çorbası", ["Acılı", "Ekstra peynir"], "Soğansız"),
        (1, "Ayran", None, None),
        (1, LONG_NAME, [], ""),
    ]),
    "slip-added.bin": slip("Masa 12", "POS", "EK SIPARIS", [(3, "Çay", None, "Açık")]),
    "receipt-discount.bin": receipt("Masa 5", "Mehmet", [
        (2.5, "Adana Kebap", 25000, 62500),
        (1, LONG_NAME, 123456, 123456),
    ], 5000, 180956),
    "receipt-plain.bin": receipt("Teras 1", "", [(1, "Künefe", 15000, 15000)], 0, 15000),
    # The kitchen road's end-to-end ticket (tests/golden/kitchen/pos_ticket_*.json), printed.
    "slip-pos-A1-mutfak.bin": slip("Masa 12", "Ayşe", "EK SIPARIS", [
        (3, "Adana Kebap", ["Acı", "Soğansız"], None),
        (1, "Mercimek Çorbası", None, "limonlu"),
    ]),
    "slip-pos-A1-bar.bin": slip("Masa 12", "Ayşe", "EK SIPARIS", [
        (2, "Ayran", None, None),
        (1, "Türk Kahvesi", None, "orta şekerli"),
    ]),
}


# The register's own documents (the front end composes them; its receipt is laid out apart from the one above).
def money(a, cur="TL"):
    return f"{kurus(a)} {cur}"


def front_receipt(table, owner, groups, total, percent=None):
    t = ["", "----- ODEME FISI -----", pad("Adet  Urun", "Birim   Toplam"), D]
    for qty, name, unit, line_total in groups:
        t.append(pad(f"{quantity(qty)} x {name[:24]}", f"{money(unit)}   {money(line_total)}"))
    t += [D, pad("Masa: " + table, TIME), "Yetkili: " + owner, D]
    if percent is None:
        t += ["", pad("Toplam:", money(total), 2)]
    else:
        off = (total * percent + 50) // 100
        t += [pad("Hesap Toplam:", money(total)), pad(f"{percent}% Indirim Tutari:", money(off)), "",
              pad("Son Toplam:", money(total - off), 2)]
    t += ["", D, "Mali degeri yoktur.", "Tesekkurler"]
    return ("\n".join(t) + "\n\n\n\n" + END).translate(TR)


def test_page(name):
    t = ["", pad("---SINAMA YAZDIRMA---", "TEST"), D, "Bu bir sinama sayfasidir.", "Yazici baglantisi test ediliyor.",
         name, D, pad(name, TIME)]
    return ("\n".join(t) + "\n\n\n\n" + END).translate(TR)


def cancel_slip(table, product, reason, staff):
    t = ["", "-----IPTAL!-----", "Masa No: " + table, D, product or "Urun", "Sebep: " + reason, D, pad(staff, TIME)]
    return ("\n".join(t) + "\n\n\n\n" + END).translate(TR)


def partial_slip(table, method, paid, total, remaining, owner):
    t = ["", "----- KISMI ODEME FISI -----", pad("Masa: " + table, TIME), D, pad("Odeme Yontemi:", method),
         pad("Odenen Tutar:", money(paid), 2), D, pad("Hesap Toplam:", money(total)), pad("Kalan Bakiye:", money(remaining)),
         D, "Yetkili: " + owner]
    return ("\n".join(t) + "\n\n\n\n" + END).translate(TR)


FILES.update({
    "front-receipt-plain.bin": front_receipt("Teras 1", "Ayşe", [(0.5, "Künefe", 15000, 7500), (3, LONG_NAME, 33, 100)], 7600),
    "front-receipt-discount.bin": front_receipt("Masa 5", "Mehmet", [(2, "Adana Kebap", 25000, 50000)], 50000, 10),
    "test-page.bin": test_page("Mutfak"),
    "cancel-slip.bin": cancel_slip("Bahçe 3", "Çiğ köfte", "Müşteri vazgeçti", "Ayşe"),
    "partial-slip.bin": partial_slip("Masa 12", "nakit", 5000, 18000, 13000, "Ayşe"),
})


def z_report(d):
    t = ["", "----- Z-RAPORU (GUN SONU) -----", TIME, D, pad("Nakit:", money(d["cash"])), pad("Kart:", money(d["card"])),
         pad("Kupon:", money(d["coupon"]))]
    if "marketplace" in d:
        t.append(pad("Pazaryeri:", money(d["marketplace"])))
    t += [pad("Ikram:", money(d["free"])), D, pad("Toplam Ciro:", money(d["income"]), 2), D,
          pad("Indirim Toplam:", money(d["discount"])), pad("Iptal/Ikram Satir:", money(d["canceled"])),
          pad("Hesap Sayisi:", str(d["checks"])), D, pad("Kasa Geliri:", money(d["incomes"])), pad("Kasa Gideri:", money(d["outcomes"]))]
    if d.get("vat"):
        t += [D, "KDV Dokumu"] + [pad(f"%{rate} Matrah/KDV:", f"{kurus(net)}/{kurus(vat)} TL") for rate, net, vat in d["vat"]]
    if "tips" in d:
        cash, card, online = d["tips"]
        t += [D, "Bahsis (ciroya dahil degil)", pad("Nakit Bahsis:", money(cash)), pad("Kart Bahsis:", money(card)),
              pad("Online Bahsis:", money(online))]
    t += ["", D, "Mali degeri yoktur."]
    return ("\n".join(t) + "\n\n\n\n" + END).translate(TR)


FILES["z-report.bin"] = z_report({
    "cash": 125000, "card": 98050, "coupon": 0, "marketplace": 45000, "free": 1500, "income": 268050, "discount": 2500,
    "canceled": 1200, "checks": 42, "incomes": 5000, "outcomes": 12000, "vat": [(10, 243682, 24368)], "tips": (1000, 500, 0),
})

for name, text in FILES.items():
    with open(name, "wb") as f:
        f.write(text.encode("utf-8"))
