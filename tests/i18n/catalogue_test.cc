// The catalogue as the programs read it: the .mo files this build compiled
// from po/, found beside the test's own folder.
#include "i18n/catalogue.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrova::i18n {
namespace {

TEST(CatalogueTest, TheEnglishCatalogueIsFoundBesideTheProgram) {
  EXPECT_TRUE(catalogue_loaded(Language::En));
  EXPECT_TRUE(catalogue_loaded(Language::Zh));
}

TEST(CatalogueTest, TextsReadInTheLanguageAskedForAndAsWrittenOtherwise) {
  const char* text = "⏳ {0} 次研究进行中";
  EXPECT_EQ(trn(Language::En, text, text, 1), "⏳ {0} research run under way");
  EXPECT_EQ(trn(Language::En, text, text, 2), "⏳ {0} research runs under way");
  EXPECT_EQ(trn(Language::En, text, text, 0), "⏳ {0} research runs under way");
  EXPECT_EQ(trn(Language::En, text, text, 3000000001L), "⏳ {0} research runs under way");
  EXPECT_EQ(trn(Language::Zh, text, text, 1), text);
  EXPECT_EQ(trn(Language::Zh, text, text, 7), text);
  // Nothing in the catalogue: as written, in every language and form.
  EXPECT_EQ(tr(Language::En, "没有这个文本"), "没有这个文本");
  EXPECT_EQ(tr(Language::En, std::string_view("没有这个文本")), "没有这个文本");
  EXPECT_EQ(trn(Language::En, "一个", "多个", 1), "一个");
  EXPECT_EQ(trn(Language::En, "一个", "多个", 2), "多个");
  EXPECT_EQ(trc(Language::En, "没有的上下文", "没有这个文本"), "没有这个文本");
  // The catalogue's header sits under the empty text: an empty text is empty.
  for (Language l : kLanguages) {
    EXPECT_EQ(tr(l, ""), "");
    EXPECT_EQ(tr(l, std::string_view()), "");
    EXPECT_EQ(trn(l, "", "", 2), "");
  }
}

TEST(CatalogueTest, TheInterfaceLanguageIsTheProcesssOwn) {
  const char* text = "⏳ {0} 次研究进行中";
  ASSERT_EQ(language(), kDefaultLanguage);
  EXPECT_EQ(trn(text, text, 2), text);
  set_language(Language::En);
  EXPECT_EQ(trn(text, text, 2), "⏳ {0} research runs under way");
  set_language(kDefaultLanguage);
}

TEST(CatalogueTest, FillPutsValuesWhereTheTranslatorPutTheirPlaces) {
  struct Case {
    const char* pattern;
    std::initializer_list<std::string_view> values;
    const char* filled;
  };
  const Case cases[] = {
      {"{0} of {1}", {"3", "7"}, "3 of 7"},
      {"第 {1} 页，共 {0} 页", {"9", "2"}, "第 2 页，共 9 页"},
      {"{0}{0}", {"x"}, "xx"},
      {"{1} stays", {"x"}, "{1} stays"},
      {"{a} {", {"x"}, "{a} {"},
      {"", {"x"}, ""},
      {"{0}", {"{1}"}, "{1}"},  // a value is not read again
  };
  for (const Case& c : cases) EXPECT_EQ(fill(c.pattern, c.values), c.filled) << c.pattern;
}

}  // namespace
}  // namespace kestrova::i18n
