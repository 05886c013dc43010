// The texts of blocks/ and link/ that the window shows (outcomes, headings, page captions, the
// settings' display texts), for the translation files: those layers hold them in Chinese, as
// the files and kestrix-cli use them, and the window translates them where it shows them
// (context "kestrix").
#include <QCoreApplication>

namespace kestrix::pages {

namespace {

// QT_TRANSLATE_NOOP leaves the plain text in place and serves as a marker for lupdate, which
// collects the strings for translation. Nothing reads the array at run time, hence maybe_unused.
// The source text is the lookup key, so an entry must equal the text in its layer to the last
// character, such as the blank that ends "不是普通文件: ". If they differ, translate() finds no
// translation and returns the Chinese text. A text added or reworded in those layers needs the
// same change here, under the same context. The order of the entries does not matter.
[[maybe_unused]] constexpr const char* kLibraryTexts[] = {
    QT_TRANSLATE_NOOP("kestrix", "零点"),
    QT_TRANSLATE_NOOP("kestrix", "满度"),
    QT_TRANSLATE_NOOP("kestrix", "电阻MAX"),
    QT_TRANSLATE_NOOP("kestrix", "电阻MIN"),
    QT_TRANSLATE_NOOP("kestrix", "原始值"),
    QT_TRANSLATE_NOOP("kestrix", "温度MAX"),
    QT_TRANSLATE_NOOP("kestrix", "温度MIN"),
    QT_TRANSLATE_NOOP("kestrix", "温度"),
    QT_TRANSLATE_NOOP("kestrix", "电阻"),
    QT_TRANSLATE_NOOP("kestrix", "温度整理值"),
    QT_TRANSLATE_NOOP("kestrix", "电阻整理值"),
    QT_TRANSLATE_NOOP("kestrix", "最大值"),
    QT_TRANSLATE_NOOP("kestrix", "最小值"),
    QT_TRANSLATE_NOOP("kestrix", "电流值"),
    QT_TRANSLATE_NOOP("kestrix", "整理值"),
    QT_TRANSLATE_NOOP("kestrix", "测试值"),
    QT_TRANSLATE_NOOP("kestrix", "PI计数"),
    QT_TRANSLATE_NOOP("kestrix", "PI总计数"),
    QT_TRANSLATE_NOOP("kestrix", "清零标志"),
    QT_TRANSLATE_NOOP("kestrix", "读后清零标志"),
    QT_TRANSLATE_NOOP("kestrix", "保存数据标志"),
    QT_TRANSLATE_NOOP("kestrix", "温度工程"),
    QT_TRANSLATE_NOOP("kestrix", "电阻工程"),
    QT_TRANSLATE_NOOP("kestrix", "温度整理"),
    QT_TRANSLATE_NOOP("kestrix", "电阻整理"),
    QT_TRANSLATE_NOOP("kestrix", "工程最大值"),
    QT_TRANSLATE_NOOP("kestrix", "工程最小值"),
    QT_TRANSLATE_NOOP("kestrix", "工程值"),
    QT_TRANSLATE_NOOP("kestrix", "RTD通道标定参数"),
    QT_TRANSLATE_NOOP("kestrix", "RTD通道采集参数"),
    QT_TRANSLATE_NOOP("kestrix", "AI通道采集及标定"),
    QT_TRANSLATE_NOOP("kestrix", "AO通道标定及输出设置"),
    QT_TRANSLATE_NOOP("kestrix", "PI通道参数设置"),
    QT_TRANSLATE_NOOP("kestrix", "RTD通道工程值"),
    QT_TRANSLATE_NOOP("kestrix", "AI通道工程值及量程转换"),
    QT_TRANSLATE_NOOP("kestrix", "正常"),
    QT_TRANSLATE_NOOP("kestrix", "断相"),
    QT_TRANSLATE_NOOP("kestrix", "位"),
    QT_TRANSLATE_NOOP("kestrix", "1位"),
    QT_TRANSLATE_NOOP("kestrix", "1.5位"),
    QT_TRANSLATE_NOOP("kestrix", "2位"),
    QT_TRANSLATE_NOOP("kestrix", "无校验"),
    QT_TRANSLATE_NOOP("kestrix", "偶校验"),
    QT_TRANSLATE_NOOP("kestrix", "奇校验"),
    QT_TRANSLATE_NOOP("kestrix", "已停止"),
    QT_TRANSLATE_NOOP("kestrix", "不是普通文件: "),
    QT_TRANSLATE_NOOP("kestrix", "通讯正常"),
    QT_TRANSLATE_NOOP("kestrix", "CRC 校验错误"),
    QT_TRANSLATE_NOOP("kestrix", "超时"),
    QT_TRANSLATE_NOOP("kestrix", "应答不符"),
    // The meter display's rows (blocks::calibration::meterDisplayRows).
    QT_TRANSLATE_NOOP("kestrix", "电流(A)"),
    QT_TRANSLATE_NOOP("kestrix", "电压(U)"),
    QT_TRANSLATE_NOOP("kestrix", "有功功率(KW)"),
    QT_TRANSLATE_NOOP("kestrix", "无功功率(KVar)"),
    QT_TRANSLATE_NOOP("kestrix", "视在功率(KVA)"),
    QT_TRANSLATE_NOOP("kestrix", "有功电能(KWh)"),
    QT_TRANSLATE_NOOP("kestrix", "无功电能(KVarh)"),
    QT_TRANSLATE_NOOP("kestrix", "功率因数"),
    QT_TRANSLATE_NOOP("kestrix", "断相状况"),
    QT_TRANSLATE_NOOP("kestrix", "电网频率(Hz)"),
};

}  // namespace

}  // namespace kestrix::pages
