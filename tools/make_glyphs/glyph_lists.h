// Code points of every glyph group, in atlas order. Lists given as UTF-8 strings are read
// in order, duplicates dropped, and cut to the group's count; make_glyphs fails if a list
// runs short.
#pragma once

// Kanji by newspaper frequency. Kanji that look like a katakana of the same set
// (力 口 工 二 八 夕 卜 千 才) are left out, so no two glyphs of the Japanese set look alike.
static const char kKanji[] =
    "日一国会人年大十本中長出三同時政事自行社見月分議後前民生連五発間対上部東者党地合市業内"
    "相方四定今回新場金員九入選立開手米学問高代明実円関決子動京全目表戦経通外最言氏現理調体化"
    "田当六約主題下首意法不来作性的要用制治度務強気小七成期公持野協取都和統以機平総加山思家話"
    "世受区領多県続進正安設保改数記院女初北午指権心界支第産結百派点教報済書府活原先共得解名交"
    "資予川向際査勝面委告軍文反元重近考判認画海参売利組知案道信策集在件団別物側任引使求所次水"
    "半品昨論計死官増係感特情投示変打男基私各始島直両朝革価式確村提運終挙果西勢減台広容必応演"
    "電歳住争談能無再位置企真流格有疑過局少放税検藤町常校料沢裁状建語球営空職証土与急止送援供";

// Hanzi by frequency of use in modern Chinese text.
static const char kHanzi[] =
    "的一是不了在人有我他这个们中来上大为和国地到以说时要就出会可也你对生能而子那得于着下自之"
    "年过发后作里用道行所然家种事成方多经么去法学如都同现当没动面起看定天分还进好小部其些主样"
    "理心她本前开但因只从想实日军者意无力它与长把机十民第公此已工使情明性知全三又关点正业外将"
    "两高间由问很最重并物手应战向头文体政美相见被利什二等产或新己制身果加西斯月话合回特代内信"
    "表化老给世位次度门任常先海通教儿原东声提立及比员解水名真论处走义各入几口认条平系气题活尔"
    "更别打女变四神总何电数安少报才结反受目太量再感建务做接必场件计管期市直德资命山金指克许统"
    "区保至队形社便空决治展马科司五基眼书非则听白却界达光放强即像难且权思王象完设式色路记南品"
    "住告类求据程北边死张该交规万取拉格望觉术领共确传师观清今切院让识候带导争运笑飞风步改收根"
    "干造言联持组每济车亲极林服快办议往元英士证近失转夫令准布始怎呢存未远叫台单影具罗字爱击流"
    "备兵连调深商算质团集百需价花党华城石级整府离况亚请技际约示复病息究线似官火断精满支视消越"
    "器容照须九增研写称企八功吗包片史委乎查轻易早曾除农找装广显吧阿李标谈吃图念六引历首医局突";

// Hangul: the fourteen initial consonants with six vowels, then common syllables.
static const char kHangul[] =
    "가나다라마바사아자차카타파하거너더러머버서어저처커터퍼허고노도로모보소오조초코토포호"
    "구누두루무부수우주추쿠투푸후그느드르므브스으즈츠크트프흐기니디리미비시이지치키티피히"
    "한국대민울일본인람말글은는을를에의것들있없했합요생각간년월정장상성전경공동명문물방법"
    "부산선세신실안양연영용원위유음입제중진집책천친통학행현화회후";

// Mathematical operators, relations, set and logic symbols, and Greek letters of formulas.
static const char kMath[] =
    "∀∂∃∅∇∈∋∏∑√∝∞∠∧∨∩∪∫∮∴∵≈≠≡≤≥⊂⊃⊕⊗⊥±×÷¬≅∓αβθλμπσω";

// Block, shade, geometric and box-drawing shapes. Shapes that differ from another only by
// where they sit in the character cell (lower half block beside upper half block, the four
// quadrants) are left out: glyphs are centred on their ink, so they would look the same.
static const char kBlocks[] =
    "█▣▌▚▞▙▛▜▟░▒▓■□▪▲△▼▽◆◇○●◎◐◑◢◣◤◥─│┌┐└┘├┤┬┴┼═║";

static const char kCodeSymbols[] = "{}[]()<>/\\|;:=+-*&%$#@!?~^\u2014";
