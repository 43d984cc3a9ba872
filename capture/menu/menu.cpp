#include "capture/menu/menu.h"

#include <memory>
#include <string>
#include <string_view>

#include "webshell/gtk.h"

#include "capture/menu/handler.h"
#include "capture/panel/app_host.h"

namespace menu {

namespace {

// What the menu bar acts on.
struct Target {
  webshell::App app;
  GtkWindow* window;        // the window that carries the menu bar
  WebKitWebView* web_view;  // its web view, for the editing items
};

constexpr const char* kIdKey = "zemly-menu-id";
// Edit items are named by the web view's editing command they run: "edit:Copy".
constexpr std::string_view kEditPrefix = "edit:";

void run_item(GtkMenuItem* item, gpointer data) {
  const Target& target = *static_cast<Target*>(data);
  const std::string id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kIdKey));
  if (id == "about") {
    const handler::About about = handler::about(target.app.info().version);
    const std::string version = about.short_version + " (" + about.version + ")";
    gtk_show_about_dialog(target.window, "program-name", about.name.c_str(), "version", version.c_str(), "comments",
                          about.comments.c_str(), nullptr);
  } else if (id.starts_with(kEditPrefix)) {
    webkit_web_view_execute_editing_command(target.web_view, id.substr(kEditPrefix.size()).c_str());
  } else if (id == "minimize") {
    gtk_window_iconify(target.window);
  } else if (id == "close") {
    gtk_window_close(target.window);  // goes through the window's close guard
  } else {
    panel::app_host::AppHost host(target.app);
    handler::on_menu_item(host, id);
  }
}

// An item's keys. Keys that `bind` run the item; the others are only shown, and the web view handles
// them itself.
struct Shortcut {
  guint key = 0;
  GdkModifierType modifiers = GdkModifierType(0);
  bool binds = false;
};

// Adds a menu item with this label and id.
void add_item(GtkWidget* menu, const char* label, const char* id, Target& target, GtkAccelGroup* accelerators,
              Shortcut shortcut = {}) {
  GtkWidget* item = gtk_menu_item_new_with_label(label);
  g_object_set_data_full(G_OBJECT(item), kIdKey, g_strdup(id), g_free);
  g_signal_connect(item, "activate", G_CALLBACK(run_item), &target);
  if (shortcut.key != 0) {
    if (shortcut.binds) {
      gtk_widget_add_accelerator(item, "activate", accelerators, shortcut.key, shortcut.modifiers, GTK_ACCEL_VISIBLE);
    } else {
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(item))), shortcut.key, shortcut.modifiers);
    }
  }
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
}

void add_separator(GtkWidget* menu) { gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new()); }

GtkWidget* add_submenu(GtkWidget* bar, const char* label, GtkAccelGroup* accelerators) {
  GtkWidget* top = gtk_menu_item_new_with_label(label);
  GtkWidget* menu = gtk_menu_new();
  gtk_menu_set_accel_group(GTK_MENU(menu), accelerators);
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
  gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  return menu;
}

void free_target(gpointer data) {
  const std::unique_ptr<Target> adopted(static_cast<Target*>(data));  // freed with the bar
}

// Builds the menu bar; the bar keeps its copy of the target and frees it with itself.
GtkWidget* build(const Target& target, GtkAccelGroup* accelerators) {
  GtkWidget* bar = gtk_menu_bar_new();
  Target* owned = std::make_unique<Target>(target).release();
  g_object_set_data_full(G_OBJECT(bar), "zemly-menu-target", owned, free_target);
  const auto ctrl = GDK_CONTROL_MASK;
  const auto shift_ctrl = GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK);

  GtkWidget* app = add_submenu(bar, "Zemly", accelerators);
  add_item(app, "About Zemly", "about", *owned, accelerators);
  add_separator(app);
  add_item(app, "Settings\u2026", handler::kSettings.data(), *owned, accelerators, {GDK_KEY_comma, ctrl, true});
  add_separator(app);
  add_item(app, "Hide", handler::kHide.data(), *owned, accelerators);
  add_separator(app);
  add_item(app, "Quit Zemly", handler::kQuit.data(), *owned, accelerators, {GDK_KEY_q, ctrl, true});

  GtkWidget* edit = add_submenu(bar, "Edit", accelerators);
  add_item(edit, "Undo", "edit:" WEBKIT_EDITING_COMMAND_UNDO, *owned, accelerators, {GDK_KEY_z, ctrl});
  add_item(edit, "Redo", "edit:" WEBKIT_EDITING_COMMAND_REDO, *owned, accelerators, {GDK_KEY_z, shift_ctrl});
  add_separator(edit);
  add_item(edit, "Cut", "edit:" WEBKIT_EDITING_COMMAND_CUT, *owned, accelerators, {GDK_KEY_x, ctrl});
  add_item(edit, "Copy", "edit:" WEBKIT_EDITING_COMMAND_COPY, *owned, accelerators, {GDK_KEY_c, ctrl});
  add_item(edit, "Paste", "edit:" WEBKIT_EDITING_COMMAND_PASTE, *owned, accelerators, {GDK_KEY_v, ctrl});
  add_item(edit, "Select All", "edit:" WEBKIT_EDITING_COMMAND_SELECT_ALL, *owned, accelerators, {GDK_KEY_a, ctrl});

  GtkWidget* window = add_submenu(bar, "Window", accelerators);
  add_item(window, "Minimize", "minimize", *owned, accelerators);
  add_item(window, "Close Window", "close", *owned, accelerators);
  add_separator(window);
  add_item(window, "Show Zudoziv", handler::kShowMain.data(), *owned, accelerators);

  gtk_widget_show_all(bar);
  return bar;
}

}  // namespace

common::Result<void> install(webshell::App app) {
  GtkWindow* window = webshell::gtk::window(app, "main");
  WebKitWebView* view = webshell::gtk::web_view(app, "main");
  if (window == nullptr || view == nullptr) return common::err("menu: the main window is missing");
  GtkWidget* view_widget = GTK_WIDGET(view);
  GtkWidget* parent = gtk_widget_get_parent(view_widget);
  if (parent == nullptr || !GTK_IS_CONTAINER(parent)) return common::err("menu: the main window's web view has no container");

  GtkAccelGroup* accelerators = gtk_accel_group_new();
  gtk_window_add_accel_group(window, accelerators);
  GtkWidget* bar = build({app, window, view}, accelerators);
  g_object_unref(accelerators);  // the window holds it now

  // The bar goes above the web view: both move into a vertical box where the view was.
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  g_object_ref(view_widget);
  gtk_container_remove(GTK_CONTAINER(parent), view_widget);
  gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), view_widget, TRUE, TRUE, 0);
  g_object_unref(view_widget);
  gtk_container_add(GTK_CONTAINER(parent), box);
  gtk_widget_show(box);
  return {};
}

}  // namespace menu
