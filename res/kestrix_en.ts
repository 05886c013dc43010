<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>SystemPage</name>
    <message>
        <source>● 当前使用</source>
        <translation>● In use</translation>
    </message>
</context>
<context>
    <name>kestrix</name>
    <message>
        <source>错误: 文件无法打开</source>
        <translation>Error: cannot open the file </translation>
    </message>
    <message>
        <source>错误: 文件保存失败, 原文件未改动: </source>
        <translation>Error: the file could not be saved; the old file is unchanged: </translation>
    </message>
    <message>
        <source>错误: 文件无法打开:</source>
        <translation>Error: cannot open the file: </translation>
    </message>
    <message>
        <source>错误: 参数文件长度不对, 未读取: %1
文件长 %2 字节, 应为 %3 字节。</source>
        <translation>Error: the parameter file has the wrong length and was not read: %1
The file is %2 bytes long; it should be %3 bytes.</translation>
    </message>
    <message>
        <source>系统信息</source>
        <translation>System</translation>
    </message>
    <message>
        <source>RTD通道标定参数</source>
        <translation>RTD calibration</translation>
    </message>
    <message>
        <source>RTD通道采集参数</source>
        <translation>RTD acquisition</translation>
    </message>
    <message>
        <source>AI通道采集及标定</source>
        <translation>AI acquisition and calibration</translation>
    </message>
    <message>
        <source>AO通道标定及输出设置</source>
        <translation>AO calibration and output</translation>
    </message>
    <message>
        <source>PI通道参数设置</source>
        <translation>PI channels</translation>
    </message>
    <message>
        <source>RTD通道工程值</source>
        <translation>RTD engineering values</translation>
    </message>
    <message>
        <source>AI通道工程值及量程转换</source>
        <translation>AI engineering values and ranges</translation>
    </message>
    <message>
        <source>AO标定</source>
        <translation>AO calibration</translation>
    </message>
    <message>
        <source>AI标定</source>
        <translation>AI calibration</translation>
    </message>
    <message>
        <source>电表标定</source>
        <translation>Meter calibration</translation>
    </message>
    <message>
        <source>模块参数配置软件</source>
        <translation>Module configuration</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Exit</translation>
    </message>
    <message>
        <source>打开端口成功!</source>
        <translation>Port opened.</translation>
    </message>
    <message>
        <source>监听 →←__</source>
        <translation>Listen →←__</translation>
    </message>
    <message>
        <source>模块地址__</source>
        <translation>Module address__</translation>
    </message>
    <message>
        <source>块码__</source>
        <translation>Block__</translation>
    </message>
    <message>
        <source>命令__</source>
        <translation>Command__</translation>
    </message>
    <message>
        <source>长度字节__</source>
        <translation>Length byte__</translation>
    </message>
    <message>
        <source>发送字节__</source>
        <translation>Bytes sent__</translation>
    </message>
    <message>
        <source>接收字节__</source>
        <translation>Bytes received__</translation>
    </message>
    <message>
        <source>往返(ms)__</source>
        <translation>Round trip (ms)__</translation>
    </message>
    <message>
        <source>无(TCP)__</source>
        <translation>None (TCP)__</translation>
    </message>
    <message>
        <source>CRC 校验错误</source>
        <translation>CRC error</translation>
    </message>
    <message>
        <source>阻尼时间</source>
        <translation>Damping</translation>
    </message>
    <message>
        <source>标准n0</source>
        <translation>Standard n0</translation>
    </message>
    <message>
        <source>标准n1</source>
        <translation>Standard n1</translation>
    </message>
    <message>
        <source>原始a0</source>
        <translation>Raw a0</translation>
    </message>
    <message>
        <source>原始a1</source>
        <translation>Raw a1</translation>
    </message>
    <message>
        <source>标定n0</source>
        <translation>Calibrated n0</translation>
    </message>
    <message>
        <source>标定n1</source>
        <translation>Calibrated n1</translation>
    </message>
    <message>
        <source>输入a0</source>
        <translation>Input a0</translation>
    </message>
    <message>
        <source>输入a1</source>
        <translation>Input a1</translation>
    </message>
    <message>
        <source>读原始值下限</source>
        <translation>Read raw low</translation>
    </message>
    <message>
        <source>读原始值上限</source>
        <translation>Read raw high</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>偏移</source>
        <translation>Offset</translation>
    </message>
    <message>
        <source>阻尼时间单位为:10ms；所有数值类型中，x0为下限值，x1为上限值；通道号选中为电压型，否则为电流型。</source>
        <translation>Damping is in units of 10 ms. In every value, x0 is the low and x1 the high end. A ticked channel number means voltage input, else current input.</translation>
    </message>
    <message>
        <source>通道号</source>
        <translation>Channel</translation>
    </message>
    <message>
        <source>通道%1 电压型</source>
        <translation>Channel %1 voltage</translation>
    </message>
    <message>
        <source>类型选择</source>
        <translation>Input type</translation>
    </message>
    <message>
        <source>电流型</source>
        <translation>Current</translation>
    </message>
    <message>
        <source>电压型</source>
        <translation>Voltage</translation>
    </message>
    <message>
        <source>初始化</source>
        <translation>Initialise</translation>
    </message>
    <message>
        <source>存入FLASH</source>
        <translation>Store in FLASH</translation>
    </message>
    <message>
        <source>从FLASH读取</source>
        <translation>Read from FLASH</translation>
    </message>
    <message>
        <source>所有数值类型中，x0为下限值，x1为上限值；通道号选中为电压型，否则为电流型。</source>
        <translation>In every value, x0 is the low and x1 the high end. A ticked channel number means voltage output, else current output.</translation>
    </message>
    <message>
        <source>初始值</source>
        <translation>Defaults</translation>
    </message>
    <message>
        <source>写原始值下限</source>
        <translation>Write raw low</translation>
    </message>
    <message>
        <source>写原始值上限</source>
        <translation>Write raw high</translation>
    </message>
    <message>
        <source>标定</source>
        <translation>Calibration</translation>
    </message>
    <message>
        <source>整理</source>
        <translation>Processed</translation>
    </message>
    <message>
        <source>电流</source>
        <translation>Current</translation>
    </message>
    <message>
        <source>零点</source>
        <translation>Zero</translation>
    </message>
    <message>
        <source>满度</source>
        <translation>Full scale</translation>
    </message>
    <message>
        <source>电阻MAX</source>
        <translation>Resistance max</translation>
    </message>
    <message>
        <source>电阻MIN</source>
        <translation>Resistance min</translation>
    </message>
    <message>
        <source>原始值</source>
        <translation>Raw value</translation>
    </message>
    <message>
        <source>温度MAX</source>
        <translation>Temperature max</translation>
    </message>
    <message>
        <source>温度MIN</source>
        <translation>Temperature min</translation>
    </message>
    <message>
        <source>温度</source>
        <translation>Temperature</translation>
    </message>
    <message>
        <source>电阻</source>
        <translation>Resistance</translation>
    </message>
    <message>
        <source>温度整理值</source>
        <translation>Processed temperature</translation>
    </message>
    <message>
        <source>电阻整理值</source>
        <translation>Processed resistance</translation>
    </message>
    <message>
        <source>最大值</source>
        <translation>Maximum</translation>
    </message>
    <message>
        <source>最小值</source>
        <translation>Minimum</translation>
    </message>
    <message>
        <source>电流值</source>
        <translation>Current value</translation>
    </message>
    <message>
        <source>整理值</source>
        <translation>Processed value</translation>
    </message>
    <message>
        <source>测试值</source>
        <translation>Test value</translation>
    </message>
    <message>
        <source>PI计数</source>
        <translation>PI count</translation>
    </message>
    <message>
        <source>PI总计数</source>
        <translation>PI total count</translation>
    </message>
    <message>
        <source>清零标志</source>
        <translation>Clear flag</translation>
    </message>
    <message>
        <source>读后清零标志</source>
        <translation>Clear after read</translation>
    </message>
    <message>
        <source>保存数据标志</source>
        <translation>Save data flag</translation>
    </message>
    <message>
        <source>温度工程</source>
        <translation>Temperature eng.</translation>
    </message>
    <message>
        <source>电阻工程</source>
        <translation>Resistance eng.</translation>
    </message>
    <message>
        <source>温度整理</source>
        <translation>Temperature proc.</translation>
    </message>
    <message>
        <source>电阻整理</source>
        <translation>Resistance proc.</translation>
    </message>
    <message>
        <source>工程最大值</source>
        <translation>Engineering max</translation>
    </message>
    <message>
        <source>工程最小值</source>
        <translation>Engineering min</translation>
    </message>
    <message>
        <source>工程值</source>
        <translation>Engineering value</translation>
    </message>
    <message>
        <source>正常</source>
        <translation>Normal</translation>
    </message>
    <message>
        <source>断相</source>
        <translation>Phase lost</translation>
    </message>
    <message>
        <source>位</source>
        <translation>bits</translation>
    </message>
    <message>
        <source>1位</source>
        <translation>1 bit</translation>
    </message>
    <message>
        <source>1.5位</source>
        <translation>1.5 bits</translation>
    </message>
    <message>
        <source>2位</source>
        <translation>2 bits</translation>
    </message>
    <message>
        <source>无校验</source>
        <translation>None</translation>
    </message>
    <message>
        <source>偶校验</source>
        <translation>Even</translation>
    </message>
    <message>
        <source>奇校验</source>
        <translation>Odd</translation>
    </message>
    <message>
        <source>已停止</source>
        <translation>Stopped</translation>
    </message>
    <message>
        <source>不是普通文件: </source>
        <translation>Not a regular file: </translation>
    </message>
    <message>
        <source>通讯正常</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>超时</source>
        <translation>Time-out</translation>
    </message>
    <message>
        <source>应答不符</source>
        <translation>Answer does not match</translation>
    </message>
    <message>
        <source>通讯设置</source>
        <translation>Link settings</translation>
    </message>
    <message>
        <source>高级选项</source>
        <translation>Advanced</translation>
    </message>
    <message>
        <source>输入密码</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>数值</source>
        <translation>Value</translation>
    </message>
    <message>
        <source>输入密码:</source>
        <translation>Password:</translation>
    </message>
    <message>
        <source>数    值:</source>
        <translation>Value:</translation>
    </message>
    <message>
        <source>站号</source>
        <translation>Station</translation>
    </message>
    <message>
        <source>串口</source>
        <translation>COM port</translation>
    </message>
    <message>
        <source>串口设备</source>
        <translation>Serial device</translation>
    </message>
    <message>
        <source>波特率</source>
        <translation>Baud rate</translation>
    </message>
    <message>
        <source>站  号</source>
        <translation>Station</translation>
    </message>
    <message>
        <source>串  口</source>
        <translation>COM port</translation>
    </message>
    <message>
        <source>超  时</source>
        <translation>Time-out</translation>
    </message>
    <message>
        <source>毫秒</source>
        <translation>ms</translation>
    </message>
    <message>
        <source>IP地址</source>
        <translation>IP address</translation>
    </message>
    <message>
        <source>端口</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>端  口</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>选  项</source>
        <translation>Options</translation>
    </message>
    <message>
        <source>选中为网口</source>
        <translation>Use the network (TCP)</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>请输入一个非负整数。</source>
        <translation>Enter a whole number of 0 or more.</translation>
    </message>
    <message>
        <source>请输入一个整数。</source>
        <translation>Enter a whole number.</translation>
    </message>
    <message>
        <source>读取电表值</source>
        <translation>Read meter</translation>
    </message>
    <message>
        <source>A相</source>
        <translation>Phase A</translation>
    </message>
    <message>
        <source>B相</source>
        <translation>Phase B</translation>
    </message>
    <message>
        <source>C相</source>
        <translation>Phase C</translation>
    </message>
    <message>
        <source>电流(A)</source>
        <translation>Current (A)</translation>
    </message>
    <message>
        <source>电压(U)</source>
        <translation>Voltage (U)</translation>
    </message>
    <message>
        <source>有功功率(W)</source>
        <translation>Active power (W)</translation>
    </message>
    <message>
        <source>功率因数</source>
        <translation>Power factor</translation>
    </message>
    <message>
        <source>有功功率(KW)</source>
        <translation>Active power (kW)</translation>
    </message>
    <message>
        <source>无功功率(KVar)</source>
        <translation>Reactive power (kvar)</translation>
    </message>
    <message>
        <source>视在功率(KVA)</source>
        <translation>Apparent power (kVA)</translation>
    </message>
    <message>
        <source>有功电能(KWh)</source>
        <translation>Active energy (kWh)</translation>
    </message>
    <message>
        <source>无功电能(KVarh)</source>
        <translation>Reactive energy (kvarh)</translation>
    </message>
    <message>
        <source>断相状况</source>
        <translation>Phase loss</translation>
    </message>
    <message>
        <source>电网频率(Hz)</source>
        <translation>Mains frequency (Hz)</translation>
    </message>
    <message>
        <source>电流标定</source>
        <translation>Current calibration</translation>
    </message>
    <message>
        <source>倍数</source>
        <translation>Factor</translation>
    </message>
    <message>
        <source>标定 %1 %2</source>
        <translation>Calibration %1 %2</translation>
    </message>
    <message>
        <source>校UIP</source>
        <translation>Calibrate UIP</translation>
    </message>
    <message>
        <source>校Cosφ</source>
        <translation>Calibrate cos φ</translation>
    </message>
    <message>
        <source>初始化超时要大于3秒钟</source>
        <translation>The time-out for initialise must exceed 3 seconds</translation>
    </message>
    <message>
        <source>外协标定</source>
        <translation>External calibration</translation>
    </message>
    <message>
        <source>电表运行界面</source>
        <translation>Meter readings</translation>
    </message>
    <message>
        <source>总</source>
        <translation>Total</translation>
    </message>
    <message>
        <source>通道</source>
        <translation>Channel</translation>
    </message>
    <message>
        <source>模块信息</source>
        <translation>Module information</translation>
    </message>
    <message>
        <source>连续读</source>
        <translation>Continuous read</translation>
    </message>
    <message>
        <source>读</source>
        <translation>Read</translation>
    </message>
    <message>
        <source>写</source>
        <translation>Write</translation>
    </message>
    <message>
        <source>正在读控制器......</source>
        <translation>Reading the controller......</translation>
    </message>
    <message>
        <source>此页面尚未实现。</source>
        <translation>This page is not built yet.</translation>
    </message>
    <message>
        <source>状态栏</source>
        <translation>Status line</translation>
    </message>
    <message>
        <source>活动指示</source>
        <translation>Activity</translation>
    </message>
    <message>
        <source>活动指示位置</source>
        <translation>Activity position</translation>
    </message>
    <message>
        <source>站  号:</source>
        <translation>Station:</translation>
    </message>
    <message>
        <source>端  口:</source>
        <translation>Port:</translation>
    </message>
    <message>
        <source>波特率:</source>
        <translation>Baud rate:</translation>
    </message>
    <message>
        <source>校  验:</source>
        <translation>Parity:</translation>
    </message>
    <message>
        <source>数据位:</source>
        <translation>Data bits:</translation>
    </message>
    <message>
        <source>停止位:</source>
        <translation>Stop bits:</translation>
    </message>
    <message>
        <source>IP地址:</source>
        <translation>IP address:</translation>
    </message>
    <message>
        <source>端口号:</source>
        <translation>TCP port:</translation>
    </message>
    <message>
        <source>版本信息</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>Kestrix 1.5 版</source>
        <translation>Kestrix version 1.5</translation>
    </message>
    <message>
        <source>串口信息</source>
        <translation>Serial link</translation>
    </message>
    <message>
        <source>超  时:</source>
        <translation>Time-out:</translation>
    </message>
    <message>
        <source>(毫秒)</source>
        <translation>(ms)</translation>
    </message>
    <message>
        <source>网口信息</source>
        <translation>Network link</translation>
    </message>
    <message>
        <source>IO模块(0-254)/RTU(255)</source>
        <translation>I/O module (0-254) / RTU (255)</translation>
    </message>
    <message>
        <source>地址:</source>
        <translation>Address:</translation>
    </message>
    <message>
        <source>地址</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>连续读间隔时间</source>
        <translation>Continuous read interval</translation>
    </message>
    <message>
        <source>通讯</source>
        <translation>Link</translation>
    </message>
    <message>
        <source>通讯参数配置</source>
        <translation>Link settings</translation>
    </message>
    <message>
        <source>保存路径</source>
        <translation>Save path</translation>
    </message>
    <message>
        <source>读取路径</source>
        <translation>Load path</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>另存~</source>
        <translation>Save as...</translation>
    </message>
    <message>
        <source>打开~</source>
        <translation>Open...</translation>
    </message>
    <message>
        <source>连接</source>
        <translation>Connect</translation>
    </message>
    <message>
        <source>状    态</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>错误信息</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>版    本 </source>
        <translation>Version</translation>
    </message>
    <message>
        <source>请输入 0 到 256 之间的整数。</source>
        <translation>Enter a whole number from 0 to 256.</translation>
    </message>
    <message>
        <source>保存文件成功</source>
        <translation>File saved</translation>
    </message>
    <message>
        <source>保存文件失败</source>
        <translation>File not saved</translation>
    </message>
    <message>
        <source>打开文件成功</source>
        <translation>File loaded</translation>
    </message>
    <message>
        <source>打开文件失败</source>
        <translation>File not loaded</translation>
    </message>
    <message>
        <source>文件(*.par)</source>
        <translation>Parameter files (*.par)</translation>
    </message>
    <message>
        <source>文件无法打开</source>
        <translation>Cannot open the file</translation>
    </message>
    <message>
        <source>正在读控制器信息......</source>
        <translation>Reading the controller information......</translation>
    </message>
    <message>
        <source>请输入 %1 到 %2 之间的整数。</source>
        <translation>Enter a whole number from %1 to %2.</translation>
    </message>
    <message>
        <source>请输入 0 到 255 之间的整数。</source>
        <translation>Enter a whole number from 0 to 255.</translation>
    </message>
    <message>
        <source>应答校验错误, 数值未经证实</source>
        <translation>The answer failed its check: values not verified</translation>
    </message>
    <message>
        <source>从参数文件载入, 未写入模块</source>
        <translation>Loaded from a parameter file, not written to the module</translation>
    </message>
    <message>
        <source>已修改, 未写入</source>
        <translation>Changed, not written</translation>
    </message>
    <message>
        <source>不是数字</source>
        <translation>not a number</translation>
    </message>
    <message>
        <source>小数点应为&quot;.&quot;, 不是&quot;,&quot;</source>
        <translation>the decimal point is &quot;.&quot;, not &quot;,&quot;</translation>
    </message>
    <message>
        <source>应为整数</source>
        <translation>must be an integer</translation>
    </message>
    <message>
        <source>超出范围 %1–%2</source>
        <translation>out of range %1–%2</translation>
    </message>
    <message>
        <source>超出单精度浮点数范围</source>
        <translation>beyond single precision</translation>
    </message>
    <message>
        <source>太接近0, 单精度浮点数无法表示</source>
        <translation>too close to 0 for single precision</translation>
    </message>
    <message>
        <source>“%1”的数值既未从模块读取, 也未从参数文件载入。
写入后, 表中的数值将替换模块(地址 %2)中的数值。
是否写入?</source>
        <translation>The values of “%1” were neither read from the module nor loaded from a parameter file.
Writing replaces the values in the module (address %2) with those of the table.
Write them?</translation>
    </message>
    <message>
        <source>“%1”中标记的数值来自校验错误的应答, 未经证实。
写入后, 它们将替换模块(地址 %2)中的数值。
是否写入?</source>
        <translation>The marked values of “%1” came from an answer that failed its check and are not verified.
Writing replaces the values in the module (address %2) with them.
Write them?</translation>
    </message>
    <message>
        <source>初始化将把模块(地址 %2)的“%1”恢复为出厂值, 模块中现有的数值将丢失。
是否初始化?</source>
        <translation>Initialising restores “%1” of the module (address %2) to its factory values; the values now in the module are lost.
Initialise?</translation>
    </message>
    <message>
        <source>, 已写入</source>
        <translation>, written</translation>
    </message>
    <message>
        <source>, 已写入FLASH</source>
        <translation>, written to FLASH</translation>
    </message>
    <message>
        <source>, 已初始化</source>
        <translation>, initialised</translation>
    </message>
    <message>
        <source>, 已标定</source>
        <translation>, calibrated</translation>
    </message>
</context>
<context>
    <name>kestrix::app</name>
    <message>
        <source>(无)</source>
        <translation>(none)</translation>
    </message>
    <message>
        <source>字节</source>
        <translation>bytes</translation>
    </message>
    <message>
        <source>前缀</source>
        <translation>Prefix</translation>
    </message>
    <message>
        <source>帧头</source>
        <translation>Head</translation>
    </message>
    <message>
        <source>数据</source>
        <translation>Data</translation>
    </message>
    <message>
        <source>模块文字</source>
        <translation>Module text</translation>
    </message>
    <message>
        <source>状态</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>错误信息</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>版本</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>交易</source>
        <translation>Transaction</translation>
    </message>
    <message>
        <source>丢弃的旧数据</source>
        <translation>Stale input discarded</translation>
    </message>
    <message>
        <source>请求</source>
        <translation>Request</translation>
    </message>
    <message>
        <source>应答</source>
        <translation>Answer</translation>
    </message>
    <message>
        <source>  等待超时</source>
        <translation>  time-out while waiting</translation>
    </message>
    <message>
        <source>  等待被停止</source>
        <translation>  stopped while waiting</translation>
    </message>
    <message>
        <source>数据字段</source>
        <translation>Data fields</translation>
    </message>
    <message>
        <source>应为</source>
        <translation>expected</translation>
    </message>
    <message>
        <source>缺 %1 字节</source>
        <translation>%1 bytes missing</translation>
    </message>
</context>
<context>
    <name>kestrix::app::Sheet</name>
    <message>
        <source>不是普通文件: %1</source>
        <translation>Not a regular file: %1</translation>
    </message>
    <message>
        <source>通讯监视</source>
        <translation>Traffic monitor</translation>
    </message>
    <message>
        <source>通讯监视 (F12)</source>
        <translation>Traffic monitor (F12)</translation>
    </message>
    <message>
        <source>设置文件无法读取, 未使用: %1</source>
        <translation>Settings file cannot be read, not used: %1</translation>
    </message>
    <message>
        <source>设置文件不完整, 未使用: </source>
        <translation>Settings file incomplete, not used: </translation>
    </message>
    <message>
        <source>通讯设置已更改, 下次通讯时使用</source>
        <translation>Link settings changed; they take effect with the next request</translation>
    </message>
    <message>
        <source>以下页面有未写入模块的修改:
%1
退出后这些修改将丢失。是否退出?</source>
        <translation>These pages hold changes not written to the module:
%1
They are lost on exit. Exit?</translation>
    </message>
</context>
<context>
    <name>kestrix::app::SheetLink</name>
    <message>
        <source>打开端口失败!</source>
        <translation>Cannot open the port!</translation>
    </message>
    <message>
        <source>设备不存在</source>
        <translation>no such device</translation>
    </message>
    <message>
        <source>不是串口设备</source>
        <translation>not a serial device</translation>
    </message>
    <message>
        <source>串口不支持该波特率或帧格式</source>
        <translation>the port does not support this baud rate or frame format</translation>
    </message>
    <message>
        <source>连接被拒绝</source>
        <translation>connection refused</translation>
    </message>
    <message>
        <source>连接超时</source>
        <translation>connection timed out</translation>
    </message>
    <message>
        <source>无法到达主机</source>
        <translation>host unreachable</translation>
    </message>
    <message>
        <source>IP地址无效</source>
        <translation>invalid IP address</translation>
    </message>
    <message>
        <source>打开端口失败! %1: %2</source>
        <translation>Cannot open the port! %1: %2</translation>
    </message>
    <message>
        <source>正在连接 %1:%2...</source>
        <translation>Connecting to %1:%2...</translation>
    </message>
    <message>
        <source>只监听模式, 不发送</source>
        <translation>Listening only, nothing is sent</translation>
    </message>
    <message>
        <source>只监听只用于串口</source>
        <translation>Listening only works on a serial link</translation>
    </message>
    <message>
        <source>通讯忙, 请先停止正在进行的读取</source>
        <translation>Link busy: stop the running read first</translation>
    </message>
    <message>
        <source>不支持的波特率: %1</source>
        <translation>Baud rate not supported: %1</translation>
    </message>
</context>
<context>
    <name>kestrix::app::TrafficModel</name>
    <message>
        <source>未知</source>
        <translation>Unknown</translation>
    </message>
    <message>
        <source>监听</source>
        <translation>Listen</translation>
    </message>
    <message>
        <source>正确</source>
        <translation>Correct</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>Wrong</translation>
    </message>
    <message>
        <source>不完整</source>
        <translation>Incomplete</translation>
    </message>
    <message>
        <source>无(TCP)</source>
        <translation>None (TCP)</translation>
    </message>
    <message>
        <source>等待中</source>
        <translation>Waiting</translation>
    </message>
    <message>
        <source>时间</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>页面</source>
        <translation>Page</translation>
    </message>
    <message>
        <source>方向</source>
        <translation>Direction</translation>
    </message>
    <message>
        <source>模块地址</source>
        <translation>Module address</translation>
    </message>
    <message>
        <source>块码</source>
        <translation>Block</translation>
    </message>
    <message>
        <source>命令</source>
        <translation>Command</translation>
    </message>
    <message>
        <source>长度字节</source>
        <translation>Length byte</translation>
    </message>
    <message>
        <source>发送字节</source>
        <translation>Bytes sent</translation>
    </message>
    <message>
        <source>接收字节</source>
        <translation>Bytes received</translation>
    </message>
    <message>
        <source>往返(ms)</source>
        <translation>Round trip (ms)</translation>
    </message>
    <message>
        <source>CRC</source>
        <translation>CRC</translation>
    </message>
    <message>
        <source>结果</source>
        <translation>Outcome</translation>
    </message>
</context>
<context>
    <name>kestrix::app::TrafficMonitor</name>
    <message>
        <source>通讯监视</source>
        <translation>Traffic monitor</translation>
    </message>
    <message>
        <source>全部页面</source>
        <translation>All pages</translation>
    </message>
    <message>
        <source>页面</source>
        <translation>Page</translation>
    </message>
    <message>
        <source>只看错误</source>
        <translation>Errors only</translation>
    </message>
    <message>
        <source>全部</source>
        <translation>All</translation>
    </message>
    <message>
        <source>模块地址</source>
        <translation>Module address</translation>
    </message>
    <message>
        <source>暂停</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>清除</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>复制</source>
        <translation>Copy</translation>
    </message>
    <message>
        <source>记录到文件</source>
        <translation>Record to file</translation>
    </message>
    <message>
        <source>帧内容</source>
        <translation>Frame</translation>
    </message>
    <message>
        <source>通讯记录 (*.log *.txt);;所有文件 (*)</source>
        <translation>Traffic logs (*.log *.txt);;All files (*)</translation>
    </message>
    <message>
        <source>错误: 文件无法打开</source>
        <translation>Error: cannot open the file </translation>
    </message>
    <message>
        <source>显示 %1 / %2 条交易 (最多 %3)</source>
        <translation>Showing %1 of %2 transactions (at most %3)</translation>
    </message>
    <message>
        <source>丢失 %1 条记录</source>
        <translation>%1 records lost</translation>
    </message>
    <message>
        <source>已暂停</source>
        <translation>Paused</translation>
    </message>
    <message>
        <source>记录到 %1 (%2 行)</source>
        <translation>Recording to %1 (%2 lines)</translation>
    </message>
    <message>
        <source>记录已停止: %1</source>
        <translation>Recording stopped: %1</translation>
    </message>
    <message>
        <source>只监听</source>
        <translation>Listen only</translation>
    </message>
    <message>
        <source>只读串口上其他主站的通讯, 本机不发送</source>
        <translation>Only reads another master&apos;s traffic on the serial line; this tool sends nothing</translation>
    </message>
    <message>
        <source>只监听模式, 不发送</source>
        <translation>Listening only, nothing is sent</translation>
    </message>
    <message>
        <source>只监听未开始: %1</source>
        <translation>Listening did not start: %1</translation>
    </message>
</context>
<context>
    <name>kestrix::pages::CsvLogBox</name>
    <message>
        <source>记录CSV</source>
        <translation>Log CSV</translation>
    </message>
    <message>
        <source>CSV文件(*.csv)</source>
        <translation>CSV files (*.csv)</translation>
    </message>
    <message>
        <source>错误: 文件无法打开</source>
        <translation>Error: cannot open the file </translation>
    </message>
    <message>
        <source>CSV文件写入失败, 记录已停止: </source>
        <translation>Writing the CSV file failed, logging stopped: </translation>
    </message>
</context>
<context>
    <name>kestrix::pages::LinkSettingsDialog</name>
    <message>
        <source>串口设备</source>
        <translation>Serial device</translation>
    </message>
    <message>
        <source>设  备</source>
        <translation>Device</translation>
    </message>
</context>
<context>
    <name>kestrix::pages::LinkStatusBar</name>
    <message>
        <source>通讯状态</source>
        <translation>Link status</translation>
    </message>
    <message>
        <source>通讯链路</source>
        <translation>Link</translation>
    </message>
    <message>
        <source>链路状态</source>
        <translation>Link state</translation>
    </message>
    <message>
        <source>站号</source>
        <translation>Station</translation>
    </message>
    <message>
        <source>模块地址</source>
        <translation>Module address</translation>
    </message>
    <message>
        <source>网口 %1:%2</source>
        <translation>TCP %1:%2</translation>
    </message>
    <message>
        <source>串口 COM%1</source>
        <translation>Serial COM%1</translation>
    </message>
    <message>
        <source>串口 COM%1 (%2)</source>
        <translation>Serial COM%1 (%2)</translation>
    </message>
    <message>
        <source>已打开</source>
        <translation>open</translation>
    </message>
    <message>
        <source>未打开</source>
        <translation>closed</translation>
    </message>
    <message>
        <source>站号: %1</source>
        <translation>Station: %1</translation>
    </message>
    <message>
        <source>模块地址: %1</source>
        <translation>Module address: %1</translation>
    </message>
    <message>
        <source>正在连接</source>
        <translation>connecting</translation>
    </message>
</context>
<context>
    <name>kestrix::pages::LiveValues</name>
    <message>
        <source>加入趋势图</source>
        <translation>Add to trend</translation>
    </message>
</context>
<context>
    <name>kestrix::pages::Preferences</name>
    <message>
        <source>配置文件有误, 已忽略: %1</source>
        <translation>Configuration file is corrupt, ignored: %1</translation>
    </message>
    <message>
        <source>配置文件无法写入: %1</source>
        <translation>Configuration file cannot be written: %1</translation>
    </message>
</context>
<context>
    <name>kestrix::pages::SystemPage</name>
    <message>
        <source>最近文件</source>
        <translation>Recent files</translation>
    </message>
    <message>
        <source>(无)</source>
        <translation>(none)</translation>
    </message>
    <message>
        <source>连续读间隔时间: 请输入 0 到 %1 之间的整数。</source>
        <translation>Continuous read interval: enter a whole number from 0 to %1.</translation>
    </message>
</context>
<context>
    <name>kestrix::pages::TrendWindow</name>
    <message>
        <source>暂停</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>继续</source>
        <translation>Resume</translation>
    </message>
    <message>
        <source>趋势图</source>
        <translation>Trend</translation>
    </message>
    <message>
        <source>时间(s)</source>
        <translation>Time (s)</translation>
    </message>
    <message>
        <source>数值</source>
        <translation>Value</translation>
    </message>
    <message>
        <source>时间范围(秒)</source>
        <translation>Time span (s)</translation>
    </message>
    <message>
        <source>自动范围</source>
        <translation>Auto range</translation>
    </message>
    <message>
        <source>最小值</source>
        <translation>Minimum</translation>
    </message>
    <message>
        <source>最大值</source>
        <translation>Maximum</translation>
    </message>
    <message>
        <source>导出PNG</source>
        <translation>Export PNG</translation>
    </message>
    <message>
        <source>导出CSV</source>
        <translation>Export CSV</translation>
    </message>
    <message>
        <source>曲线</source>
        <translation>Series</translation>
    </message>
    <message>
        <source>删除曲线</source>
        <translation>Remove series</translation>
    </message>
    <message>
        <source>PNG图片(*.png)</source>
        <translation>PNG images (*.png)</translation>
    </message>
    <message>
        <source>CSV文件(*.csv)</source>
        <translation>CSV files (*.csv)</translation>
    </message>
    <message>
        <source>错误: 文件无法打开</source>
        <translation>Error: cannot open the file </translation>
    </message>
</context>
</TS>
