// Which order-entry actions are open, and why a closed one is closed: one table read by the screen's buttons.
export interface ActionInputs {
  hasCheck: boolean;
  cartCount: number;
  hasActiveLines: boolean;
  selection: "none" | "new" | "sent";
  virtualTable: boolean;
  fastSaleTable: boolean;
  submitting: boolean;
}

export interface OrderActions {
  canChangeTable: boolean;
  canCheckOptions: boolean;
  canQrPrint: boolean;
  canSend: boolean;
  canNote: boolean;
  canUndo: boolean;
  canCancel: boolean;
  canPay: boolean;
  canPrint: boolean;
}

export function orderActions(i: ActionInputs): OrderActions {
  const cart = i.cartCount > 0;
  return {
    canChangeTable: i.hasCheck && i.hasActiveLines,
    canCheckOptions: cart || i.hasActiveLines,
    canQrPrint: !i.fastSaleTable,
    canSend: cart && !i.submitting,
    canNote: i.selection === "new",
    canUndo: cart,
    canCancel: i.selection === "sent" && i.hasActiveLines,
    canPay: !i.submitting && (i.hasCheck || (i.virtualTable && (cart || i.hasActiveLines))),
    canPrint: i.hasCheck && i.hasActiveLines,
  };
}

/** The tooltip of each disabled button; none while the action is open. */
export function disabledReasons(i: ActionInputs, a: OrderActions = orderActions(i)) {
  const pending = i.cartCount > 0 || i.hasActiveLines;
  return {
    send: a.canSend ? null : i.submitting ? "Sipariş gönderiliyor" : "Gönderilecek yeni ürün yok",
    pay: a.canPay ? null : i.submitting ? "Sipariş gönderiliyor" : pending ? "Önce siparişi gönderin" : "Ödenecek ürün yok",
    note: a.canNote ? null : i.selection === "sent" ? "Gönderilmiş ürüne not eklenemez" : "Not için adisyondan yeni (gönderilmemiş) bir ürün seçin",
    undo: a.canUndo ? null : "Geri alınacak yeni ürün yok",
    cancel: a.canCancel ? null : "İptal için adisyondan gönderilmiş bir ürün seçin",
    print: a.canPrint ? null : "Önce siparişi gönderin",
    moveProduct: "Henüz kullanılamıyor",
  };
}
