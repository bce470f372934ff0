// The soft-key bar's class and the shell's soft-key calls: creating a bar from its resources,
// finding it, the Back-key override, and handing Back on to the focused control.

#include "host/ui/softkeys.h"

#include <map>
#include <utility>

#include "host/api/kernel.h"
#include "host/ui/window_class.h"

namespace kalvora::ui {

namespace {

LRESULT CALLBACK MenuBarProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    SoftKeyBarState* keys = DataOf<SoftKeyBarState>(hwnd);
    switch (msg) {
    case SHCMBM_OVERRIDEKEY: {
        if (wParam != VK_TBACK || !keys) return FALSE;
        const DWORD mask = LOWORD(lParam), values = HIWORD(lParam);
        keys->backOverride = (keys->backOverride & ~mask) | (values & mask);
        return TRUE;
    }
    default: return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
}

// Drawn by the renderer in the soft-key row, not inside its dialog.
const BuiltinClass kMenuBarClass{WindowClass{.name = u"menu_worker", .proc = MenuBarProc}};

// The content of bar `id` of `module`, read at its first use and kept with the window manager's
// state: the resources are the program's own and never change. Null, with the last error set, for a bar that cannot be
// read.
std::shared_ptr<const SoftKeyBarContent> BarContent(HINSTANCE module, UINT id) {
    auto& read = S().barContents;
    if (auto it = read.find({module, id}); it != read.end()) return it->second;
    auto load = [&](UINT resId, LPCWSTR type) -> std::pair<const void*, DWORD> {
        HRSRC res = FindResourceW(module, MAKEINTRESOURCEW(resId), type);
        if (!res) return {nullptr, 0};
        HGLOBAL data = LoadResource(module, res);
        return {data ? LockResource(data) : nullptr, SizeofResource(module, res)};
    };
    auto [barData, barSize] = load(id, RT_RCDATA);
    if (!barData) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    auto bar = kalvora::resources::ParseSoftKeyBar(barData, barSize);
    if (!bar) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    auto content = std::make_shared<SoftKeyBarContent>();
    content->bar = *bar;
    kalvora::resources::Menu menu;
    if (auto [menuData, menuSize] = load(bar->menuId, RT_MENU); menuData) {
        if (auto parsed = kalvora::resources::ParseMenu(menuData, menuSize)) menu = std::move(*parsed);
    }
    for (const auto& button : bar->buttons) {
        WCHAR label[64] = {};
        LoadStringW(module, button.labelStringId, label, 64);
        content->labels.emplace_back(label);
        auto& items = content->popupItems.emplace_back();
        if (button.popupIndex < menu.popups.size())
            for (const auto& item : menu.popups[button.popupIndex].items)
                if (item.id != 0 && !item.text.empty()) items.push_back(item);
    }
    return read.emplace(std::pair{module, id}, std::move(content)).first->second;
}

}  // namespace

Window* BarOf(const Window& dialog) {
    Window* bar = Find(dialog.menuBar);
    return bar && bar->Data<SoftKeyBarState>() ? bar : nullptr;
}

const SoftKeyBarState* SoftKeysOf(const Window& bar) {
    return bar.Data<SoftKeyBarState>();
}

bool BackGoesToFields(const Window& dialog) {
    const Window* bar = BarOf(dialog);
    return bar && (SoftKeysOf(*bar)->backOverride & SHMBOF_NODEFAULT) != 0;
}

}  // namespace kalvora::ui

using namespace kalvora::ui;

BOOL SHCreateMenuBar(SHMENUBARINFO* info) {
    if (!info || info->cbSize < sizeof(SHMENUBARINFO)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!Find(info->hwndParent)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    auto content = BarContent(info->hInstRes, info->nToolBarId);
    if (!content) return FALSE;
    auto state = std::make_unique<SoftKeyBarState>(std::move(content));
    const HWND owner = info->hwndParent;
    if (Window* o = Find(owner); o && o->menuBar) DestroyWindow(o->menuBar);
    // The bar belongs to its dialog without being one of its items.
    const HWND handle =
        CreateWindowExW(0, u"menu_worker", u"", WS_VISIBLE, 0, 0, 0, 0, nullptr, nullptr, info->hInstRes, nullptr);
    Window* w = Find(handle);
    Window* o = Find(owner);
    if (!w || !o) return FALSE;
    w->owner = owner;
    w->data = std::move(state);
    o->menuBar = handle;
    info->hwndMB = handle;
    Invalidate();
    return TRUE;
}

HWND SHFindMenuBar(HWND hwnd) {
    Window* w = Find(hwnd);
    return w ? w->menuBar : nullptr;
}

void SHSendBackToFocusWindow(UINT msg, WPARAM, LPARAM lParam) {
    // The Back key as the focused control's own: an edit box deletes before its caret.
    if (msg != WM_HOTKEY || HIWORD(lParam) != VK_TBACK) return;
    const HWND focus = GetFocus();
    if (!focus) return;
    const UINT keyMsg = (LOWORD(lParam) & MOD_KEYUP) ? WM_KEYUP : WM_KEYDOWN;
    SendMessageW(focus, keyMsg, VK_BACK, 0);
}
