/*
 * Builds one QLabel for a line of panel text and colours it through its palette; it comes back
 * without a parent, so the caller has to place it in a layout.
 */
#include "gui/panels/panel_text.h"

#include <QPalette>
#include <QString>

namespace quillory::gui::panel_text {

QLabel* label(std::string_view text, theme::Role role, std::string_view id, bool wrap) {
  auto* line = new QLabel(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  // Left to detect the format itself, QLabel would render text that looks like HTML as markup.
  line->setTextFormat(Qt::PlainText);
  line->setWordWrap(wrap);
  QPalette palette = line->palette();
  palette.setColor(QPalette::WindowText, theme::color(role));
  line->setPalette(palette);
  if (!id.empty()) line->setObjectName(QString::fromUtf8(id.data(), static_cast<qsizetype>(id.size())));
  return line;
}

}  // namespace quillory::gui::panel_text
