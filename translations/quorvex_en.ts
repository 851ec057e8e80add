<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>ModelText</name>
    <message>
        <source>：</source>
        <translation>: </translation>
    </message>
    <message>
        <source>无法读取 </source>
        <translation>Cannot read </translation>
    </message>
    <message>
        <source>文件过大：</source>
        <translation>File too large: </translation>
    </message>
    <message>
        <source>无法创建文件夹 %1：%2</source>
        <translation>Cannot create folder %1: %2</translation>
    </message>
    <message>
        <source>找不到 </source>
        <translation>Cannot find </translation>
    </message>
    <message>
        <source> 已被其他程序占用，没有替换它</source>
        <translation> is used by another program and was left in place</translation>
    </message>
    <message>
        <source>无法把 %1 加入 PATH：文件夹名里有 $、\、: 或换行</source>
        <translation>Cannot add %1 to PATH: the folder name contains $, \, : or a line break</translation>
    </message>
    <message>
        <source> 不是这个 Quorvex 安装的，没有移除它</source>
        <translation> was not installed by this Quorvex and was left in place</translation>
    </message>
    <message>
        <source>无法删除 </source>
        <translation>Cannot delete </translation>
    </message>
    <message>
        <source>无法写入文件 </source>
        <translation>Cannot write file </translation>
    </message>
    <message>
        <source>无法等待网络连接</source>
        <translation>Cannot wait for the network connection</translation>
    </message>
    <message>
        <source>等待网络连接时出错</source>
        <translation>Error while waiting for the network connection</translation>
    </message>
    <message>
        <source>连接被拒绝，该端口上没有服务在监听</source>
        <translation>Connection refused: nothing is listening on that port</translation>
    </message>
    <message>
        <source>主机不可达</source>
        <translation>Host unreachable</translation>
    </message>
    <message>
        <source>连接超时</source>
        <translation>Connection timed out</translation>
    </message>
    <message>
        <source>无法连接到 </source>
        <translation>Cannot connect to </translation>
    </message>
    <message>
        <source>无法解析主机名 </source>
        <translation>Cannot resolve host name </translation>
    </message>
    <message>
        <source>连接已取消</source>
        <translation>Connection cancelled</translation>
    </message>
    <message>
        <source>程序为服务器数据预留的内存（%1 MiB）已用尽，已停止：请等其他传输或列表完成后再试</source>
        <translation>The memory the program keeps for server data (%1 MiB) is used up; stopped. Try again when other transfers or listings have finished</translation>
    </message>
    <message>
        <source>操作超时</source>
        <translation>Operation timed out</translation>
    </message>
    <message>
        <source>操作已取消</source>
        <translation>Operation cancelled</translation>
    </message>
    <message>
        <source>无法启动后台线程</source>
        <translation>Cannot start a background thread</translation>
    </message>
    <message>
        <source>后台任务意外结束</source>
        <translation>A background task ended unexpectedly</translation>
    </message>
    <message>
        <source>无法创建线程唤醒通道</source>
        <translation>Cannot create the thread wake-up channel</translation>
    </message>
    <message>
        <source>本地转发</source>
        <translation>Local forward</translation>
    </message>
    <message>
        <source>远程转发</source>
        <translation>Remote forward</translation>
    </message>
    <message>
        <source>动态转发</source>
        <translation>Dynamic forward</translation>
    </message>
    <message>
        <source>请选择端口转发经由的主机</source>
        <translation>Choose the host the port forward goes through</translation>
    </message>
    <message>
        <source>请输入监听地址，地址中不能有空格</source>
        <translation>Enter a listen address without spaces</translation>
    </message>
    <message>
        <source>监听端口应为 1–65535 的数字</source>
        <translation>The listen port must be a number from 1 to 65535</translation>
    </message>
    <message>
        <source>请输入目标地址，地址中不能有空格</source>
        <translation>Enter a target address without spaces</translation>
    </message>
    <message>
        <source>目标端口应为 1–65535 的数字</source>
        <translation>The target port must be a number from 1 to 65535</translation>
    </message>
    <message>
        <source>所选主机已不存在，请重新选择</source>
        <translation>The chosen host no longer exists; choose another</translation>
    </message>
    <message>
        <source>这条端口转发已被删除</source>
        <translation>This port forward has been deleted</translation>
    </message>
    <message>
        <source>监听地址不是本机回环地址，同一网络中的其他设备也能使用这个转发。</source>
        <translation>The listen address is not a loopback address: other devices on the same network can use this forward too.</translation>
    </message>
    <message>
        <source>服务器上 1024 以下的端口需要以 root 登录才能监听。</source>
        <translation>Ports below 1024 on the server can be listened on only when logged in as root.</translation>
    </message>
    <message>
        <source>1024 以下的端口通常需要管理员权限才能监听。</source>
        <translation>Ports below 1024 usually need administrator rights to listen on.</translation>
    </message>
    <message>
        <source>这条转发正在运行，改动监听或目标后会按新设置重新启动。</source>
        <translation>This forward is running; after changing the listen or target address it restarts with the new settings.</translation>
    </message>
    <message>
        <source>没有权限监听端口 %1（1024 以下的端口需要管理员权限）</source>
        <translation>No permission to listen on port %1 (ports below 1024 need administrator rights)</translation>
    </message>
    <message>
        <source>本机端口 %1 已被占用</source>
        <translation>Local port %1 is already in use</translation>
    </message>
    <message>
        <source>本机没有地址 %1，无法监听</source>
        <translation>This machine has no address %1 to listen on</translation>
    </message>
    <message>
        <source>无法监听 %1：%2</source>
        <translation>Cannot listen on %1: %2</translation>
    </message>
    <message>
        <source>无法解析监听地址 </source>
        <translation>Cannot resolve the listen address </translation>
    </message>
    <message>
        <source>无法启动端口转发：</source>
        <translation>Cannot start the port forward: </translation>
    </message>
    <message>
        <source>端口转发意外中止</source>
        <translation>The port forward stopped unexpectedly</translation>
    </message>
    <message>
        <source>运行中</source>
        <translation>Running</translation>
    </message>
    <message>
        <source>连接中断，正在重连（%1/%2）</source>
        <translation>Connection lost, reconnecting (%1/%2)</translation>
    </message>
    <message>
        <source>已停止：</source>
        <translation>Stopped: </translation>
    </message>
    <message>
        <source>正在连接</source>
        <translation>Connecting</translation>
    </message>
    <message>
        <source>已停止</source>
        <translation>Stopped</translation>
    </message>
    <message>
        <source>正在停止</source>
        <translation>Stopping</translation>
    </message>
    <message>
        <source>服务器连接 %1 超时</source>
        <translation>The server timed out connecting to %1</translation>
    </message>
    <message>
        <source>服务器禁止转发到 %1（AllowTcpForwarding 或 PermitOpen 限制）</source>
        <translation>The server does not allow forwarding to %1 (AllowTcpForwarding or PermitOpen)</translation>
    </message>
    <message>
        <source>服务器无法连接 </source>
        <translation>The server cannot connect to </translation>
    </message>
    <message>
        <source>服务器不支持端口转发</source>
        <translation>The server does not support port forwarding</translation>
    </message>
    <message>
        <source>服务器资源不足，无法建立转发连接</source>
        <translation>The server is out of resources for a forwarded connection</translation>
    </message>
    <message>
        <source>服务器拒绝了到 %1 的连接</source>
        <translation>The server refused the connection to %1</translation>
    </message>
    <message>
        <source>无法连接本机目标 %1：%2</source>
        <translation>Cannot connect to the local target %1: %2</translation>
    </message>
    <message>
        <source>连接中断，自动重连失败：</source>
        <translation>Connection lost and reconnecting failed: </translation>
    </message>
    <message>
        <source>与服务器的连接已中断</source>
        <translation>The connection to the server was lost</translation>
    </message>
    <message>
        <source>收到的不是 SOCKS 请求，请把应用的代理类型设为 SOCKS5</source>
        <translation>This is not a SOCKS request: set the application&apos;s proxy type to SOCKS5</translation>
    </message>
    <message>
        <source>主机密钥与已保存的不一致，已阻止连接。请先核实服务器身份</source>
        <translation>The host key does not match the saved one; the connection was blocked. Verify the server&apos;s identity first</translation>
    </message>
    <message>
        <source>尚未信任该主机的密钥，请手动启动以确认</source>
        <translation>The host key is not trusted yet: start it by hand to confirm it</translation>
    </message>
    <message>
        <source>需要输入密码，请手动启动</source>
        <translation>A password is needed: start it by hand</translation>
    </message>
    <message>
        <source>需要输入私钥口令，请手动启动</source>
        <translation>A key passphrase is needed: start it by hand</translation>
    </message>
    <message>
        <source>服务器要求交互式认证，请手动启动</source>
        <translation>The server asks for keyboard-interactive authentication: start it by hand</translation>
    </message>
    <message>
        <source>数据库来自 Quorvex 的早期开发版本（结构版本 %1），无法升级</source>
        <translation>The database comes from an early development version of Quorvex (schema version %1) and cannot be upgraded</translation>
    </message>
    <message>
        <source>（%1）</source>
        <translation> (%1)</translation>
    </message>
    <message>
        <source>请输入地址</source>
        <translation>Enter an address</translation>
    </message>
    <message>
        <source>端口必须是 1 到 65535 之间的数字</source>
        <translation>The port must be a number from 1 to 65535</translation>
    </message>
    <message>
        <source>密码</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>密钥</source>
        <translation>Key</translation>
    </message>
    <message>
        <source>使用 SSH Agent 中的密钥</source>
        <translation>Use the keys in the SSH agent</translation>
    </message>
    <message>
        <source>使用凭据保存的密码</source>
        <translation>Use the credential&apos;s saved password</translation>
    </message>
    <message>
        <source>使用私钥 </source>
        <translation>Use the private key </translation>
    </message>
    <message>
        <source>使用 Quorvex 保存的私钥</source>
        <translation>Use the private key saved by Quorvex</translation>
    </message>
    <message>
        <source>以 %1 登录，%2</source>
        <translation>Log in as %1, %2</translation>
    </message>
    <message>
        <source>跳板主机：%1
</source>
        <translation>Jump host: %1
</translation>
    </message>
    <message>
        <source>主机：</source>
        <translation>Host: </translation>
    </message>
    <message>
        <source>
算法：</source>
        <translation>
Algorithm: </translation>
    </message>
    <message>
        <source>
SHA-256 指纹：</source>
        <translation>
SHA-256 fingerprint: </translation>
    </message>
    <message>
        <source>

请先确认该指纹来自可信渠道。</source>
        <translation>

Make sure this fingerprint comes from a source you trust.</translation>
    </message>
    <message>
        <source>、</source>
        <translation>, </translation>
    </message>
    <message>
        <source>Quorvex 正在退出</source>
        <translation>Quorvex is quitting</translation>
    </message>
    <message>
        <source>「%1」</source>
        <translation>“%1”</translation>
    </message>
    <message>
        <source>密码按账户 %1 保存，与%2共用：填写新密码会同时替换它们的密码，留空则沿用已保存的密码。</source>
        <translation>The password is saved for the account %1 and shared with %2: a new password replaces theirs as well; leave it empty to keep the saved one.</translation>
    </message>
    <message>
        <source>删除分组</source>
        <translation>Delete group</translation>
    </message>
    <message>
        <source>会一并关闭该主机已打开的终端和 SFTP 标签。</source>
        <translation>Terminal and SFTP tabs open for this host are closed as well.</translation>
    </message>
    <message>
        <source>已打开的终端和 SFTP 标签会一并关闭。</source>
        <translation>Open terminal and SFTP tabs are closed as well.</translation>
    </message>
    <message>
        <source>删除“{}”？</source>
        <translation>Delete “{}”?</translation>
    </message>
    <message>
        <source>未能保存到本地数据库：</source>
        <translation>: could not save to the local database: </translation>
    </message>
    <message>
        <source>密码未能写入系统钥匙串</source>
        <translation>The password could not be written to the system keyring</translation>
    </message>
    <message>
        <source>密码未能从系统钥匙串删除</source>
        <translation>The password could not be deleted from the system keyring</translation>
    </message>
    <message>
        <source>私钥口令未能写入系统钥匙串</source>
        <translation>The key passphrase could not be written to the system keyring</translation>
    </message>
    <message>
        <source>私钥口令未能从系统钥匙串删除</source>
        <translation>The key passphrase could not be deleted from the system keyring</translation>
    </message>
    <message>
        <source>凭据的密码未能写入系统钥匙串</source>
        <translation>The credential&apos;s password could not be written to the system keyring</translation>
    </message>
    <message>
        <source>凭据的密码未能从系统钥匙串删除</source>
        <translation>The credential&apos;s password could not be deleted from the system keyring</translation>
    </message>
    <message>
        <source>代理的密码未能写入系统钥匙串</source>
        <translation>The proxy password could not be written to the system keyring</translation>
    </message>
    <message>
        <source>代理的密码未能从系统钥匙串删除</source>
        <translation>The proxy password could not be deleted from the system keyring</translation>
    </message>
    <message>
        <source>新建分组</source>
        <translation>New group</translation>
    </message>
    <message>
        <source>保存分组</source>
        <translation>Saving the group</translation>
    </message>
    <message>
        <source>保存分组展开状态</source>
        <translation>Saving the group&apos;s expanded state</translation>
    </message>
    <message>
        <source>保存所有分组展开状态</source>
        <translation>Saving the expanded state of all groups</translation>
    </message>
    <message>
        <source>新建主机</source>
        <translation>New host</translation>
    </message>
    <message>
        <source>保存主机</source>
        <translation>Saving the host</translation>
    </message>
    <message>
        <source>删除主机</source>
        <translation>Deleting the host</translation>
    </message>
    <message>
        <source> 副本</source>
        <translation> copy</translation>
    </message>
    <message>
        <source>复制主机</source>
        <translation>Duplicating the host</translation>
    </message>
    <message>
        <source>保存主机顺序</source>
        <translation>Saving the host order</translation>
    </message>
    <message>
        <source>记录主机系统</source>
        <translation>Recording the host&apos;s system</translation>
    </message>
    <message>
        <source>记录最近连接</source>
        <translation>Recording the recent connection</translation>
    </message>
    <message>
        <source>调整主机顺序</source>
        <translation>Reordering hosts</translation>
    </message>
    <message>
        <source>新建端口转发</source>
        <translation>New port forward</translation>
    </message>
    <message>
        <source>保存端口转发</source>
        <translation>Saving the port forward</translation>
    </message>
    <message>
        <source>删除端口转发</source>
        <translation>Deleting the port forward</translation>
    </message>
    <message>
        <source>添加书签</source>
        <translation>Adding the bookmark</translation>
    </message>
    <message>
        <source>删除书签</source>
        <translation>Deleting the bookmark</translation>
    </message>
    <message>
        <source>调整书签顺序</source>
        <translation>Reordering bookmarks</translation>
    </message>
    <message>
        <source>新建凭据</source>
        <translation>New credential</translation>
    </message>
    <message>
        <source>保存凭据</source>
        <translation>Saving the credential</translation>
    </message>
    <message>
        <source>删除凭据</source>
        <translation>Deleting the credential</translation>
    </message>
    <message>
        <source>系统钥匙串不可用，密码无法保存</source>
        <translation>The system keyring is not available; the password cannot be saved</translation>
    </message>
    <message>
        <source>无法打开本地数据库，本次运行的改动不会被保存：</source>
        <translation>Cannot open the local database; changes in this run will not be saved: </translation>
    </message>
    <message>
        <source>quorvex: 无法打开本地数据库：%1
</source>
        <translation>quorvex: cannot open the local database: %1
</translation>
    </message>
    <message>
        <source>quorvex: 另一个 Quorvex 正在使用数据目录 %1，但它没有应答
</source>
        <translation>quorvex: another Quorvex is using the data directory %1 but does not answer
</translation>
    </message>
    <message>
        <source>找不到可用的废纸篓</source>
        <translation>No usable trash found</translation>
    </message>
    <message>
        <source>运行目录不是文件夹：</source>
        <translation>The runtime folder is not a folder: </translation>
    </message>
    <message>
        <source>运行目录不属于当前用户：</source>
        <translation>The runtime folder does not belong to the current user: </translation>
    </message>
    <message>
        <source>运行目录对其他用户开放：</source>
        <translation>The runtime folder is open to other users: </translation>
    </message>
    <message>
        <source>套接字路径过长：</source>
        <translation>Socket path too long: </translation>
    </message>
    <message>
        <source>套接字路径已被其他文件占用：</source>
        <translation>The socket path is taken by another file: </translation>
    </message>
    <message>
        <source>另一个 Quorvex 已在提供外部 CLI</source>
        <translation>Another Quorvex already serves the external CLI</translation>
    </message>
    <message>
        <source>无法启动系统默认 shell</source>
        <translation>Cannot start the system&apos;s default shell</translation>
    </message>
    <message>
        <source>无法创建本地 PTY</source>
        <translation>Cannot create a local PTY</translation>
    </message>
    <message>
        <source>无法读取 shell 退出状态</source>
        <translation>Cannot read the shell&apos;s exit status</translation>
    </message>
    <message>
        <source>无法读取本地 PTY</source>
        <translation>Cannot read the local PTY</translation>
    </message>
    <message>
        <source>无法创建文件夹 </source>
        <translation>Cannot create folder </translation>
    </message>
    <message>
        <source>无法读取设置，本次使用默认设置：</source>
        <translation>Cannot read the settings; using the defaults for this run: </translation>
    </message>
    <message>
        <source>无法保存设置：</source>
        <translation>Cannot save the settings: </translation>
    </message>
    <message>
        <source>无法保存设置，本次运行的改动不会被保存：</source>
        <translation>Cannot save the settings; changes in this run will not be saved: </translation>
    </message>
    <message>
        <source>另一个传输正在上传同一目标，请稍后继续上传</source>
        <translation>Another transfer is uploading to the same target; resume the upload later</translation>
    </message>
    <message>
        <source>父目录未创建，无法上传</source>
        <translation>The parent folder was not created; cannot upload</translation>
    </message>
    <message>
        <source>无法上传：</source>
        <translation>Cannot upload: </translation>
    </message>
    <message>
        <source>另一个传输正在下载到同一位置，请稍后继续下载</source>
        <translation>Another transfer is downloading to the same place; resume the download later</translation>
    </message>
    <message>
        <source>父目录未创建，无法下载</source>
        <translation>The parent folder was not created; cannot download</translation>
    </message>
    <message>
        <source>无法下载：</source>
        <translation>Cannot download: </translation>
    </message>
    <message>
        <source>无效的下载目标</source>
        <translation>Invalid download target</translation>
    </message>
    <message>
        <source>未知</source>
        <translation>Unknown</translation>
    </message>
    <message>
        <source>启动 SFTP 超时</source>
        <translation>Starting SFTP timed out</translation>
    </message>
    <message>
        <source>服务器未提供 SFTP v3</source>
        <translation>The server does not offer SFTP v3</translation>
    </message>
    <message>
        <source>服务器未返回目录路径</source>
        <translation>The server did not return the folder path</translation>
    </message>
    <message>
        <source>服务器已停止响应 SFTP 请求</source>
        <translation>The server stopped answering SFTP requests</translation>
    </message>
    <message>
        <source>无法读取链接目标</source>
        <translation>Cannot read the link target</translation>
    </message>
    <message>
        <source>服务器返回了无效的重命名响应</source>
        <translation>The server sent an invalid rename reply</translation>
    </message>
    <message>
        <source>远程文件在下载期间变短，已停止</source>
        <translation>The remote file got shorter during the download; stopped</translation>
    </message>
    <message>
        <source>下载读取流水线意外结束</source>
        <translation>The download&apos;s read pipeline ended unexpectedly</translation>
    </message>
    <message>
        <source>临时文件 %1 不是普通文件</source>
        <translation>The temporary file %1 is not a regular file</translation>
    </message>
    <message>
        <source>临时文件名都已被不属于本程序的文件占用，未改动它们</source>
        <translation>Every temporary file name is taken by files that are not this program&apos;s; they were left as they are</translation>
    </message>
    <message>
        <source>本地已有同名文件，不会替换为目录</source>
        <translation>A local file of the same name exists and will not be replaced by a folder</translation>
    </message>
    <message>
        <source>已跳过符号链接：</source>
        <translation>Skipped symbolic link: </translation>
    </message>
    <message>
        <source>不支持下载设备、套接字或其他特殊文件</source>
        <translation>Devices, sockets and other special files cannot be downloaded</translation>
    </message>
    <message>
        <source>本地已有同名目录，不会删除它</source>
        <translation>A local folder of the same name exists and will not be deleted</translation>
    </message>
    <message>
        <source>本地 .filepart 文件比远程文件大，无法续传。</source>
        <translation>The local .filepart file is larger than the remote file; cannot resume.</translation>
    </message>
    <message>
        <source>远程文件在上次下载后已变化，无法续传。</source>
        <translation>The remote file has changed since the last download; cannot resume.</translation>
    </message>
    <message>
        <source>发现未完成的 .filepart 文件。续传会按它的现有大小跳过远程文件前缀，请确认远程文件仍是同一版本。</source>
        <translation>An unfinished .filepart file was found. Resuming skips as much of the remote file as it holds; make sure the remote file is still the same version.</translation>
    </message>
    <message>
        <source>目标在下载期间发生变化。</source>
        <translation>The target changed during the download.</translation>
    </message>
    <message>
        <source>请选择要下载的文件或目录</source>
        <translation>Choose the files or folders to download</translation>
    </message>
    <message>
        <source>下载目标必须是绝对路径</source>
        <translation>The download target must be an absolute path</translation>
    </message>
    <message>
        <source>远程项目不存在</source>
        <translation>The remote item does not exist</translation>
    </message>
    <message>
        <source>符号链接指向的项目不存在：%1</source>
        <translation>The symbolic link points to an item that does not exist: %1</translation>
    </message>
    <message>
        <source>名称「%1」在本机无效</source>
        <translation>The name “%1” is not valid on this machine</translation>
    </message>
    <message>
        <source>请选择要上传的文件或目录</source>
        <translation>Choose the files or folders to upload</translation>
    </message>
    <message>
        <source>服务器主机指纹已改变，已停止续传</source>
        <translation>The server&apos;s host fingerprint has changed; resuming stopped</translation>
    </message>
    <message>
        <source>远程目录 %1 不存在</source>
        <translation>The remote folder %1 does not exist</translation>
    </message>
    <message>
        <source>本地目录 %1 不存在</source>
        <translation>The local folder %1 does not exist</translation>
    </message>
    <message>
        <source>续传记录损坏，原文件和临时文件均已保留</source>
        <translation>The resume record is damaged; the original file and the temporary file were both kept</translation>
    </message>
    <message>
        <source>续传记录损坏，临时文件已保留</source>
        <translation>The resume record is damaged; the temporary file was kept</translation>
    </message>
    <message>
        <source>无法读取续传记录</source>
        <translation>Cannot read the resume record</translation>
    </message>
    <message>
        <source>无法保存续传进度</source>
        <translation>Cannot save the resume progress</translation>
    </message>
    <message>
        <source>续传记录与当前来源或服务器不匹配</source>
        <translation>The resume record does not match the current source or server</translation>
    </message>
    <message>
        <source>本地来源已不再是普通文件</source>
        <translation>The local source is no longer a regular file</translation>
    </message>
    <message>
        <source>路径不是有效的 UTF-8</source>
        <translation>The path is not valid UTF-8</translation>
    </message>
    <message>
        <source>本地文件的修改时间早于 1970 年</source>
        <translation>The local file&apos;s modification time is before 1970</translation>
    </message>
    <message>
        <source>不能通过外部 CLI 传输 Quorvex 数据目录中的文件</source>
        <translation>Files in the Quorvex data folder cannot be transferred through the external CLI</translation>
    </message>
    <message>
        <source>已有名为「%1」的项目</source>
        <translation>An item named “%1” already exists</translation>
    </message>
    <message>
        <source>无效的文件名：</source>
        <translation>Invalid file name: </translation>
    </message>
    <message>
        <source>远端名称包含无法可靠表示的字符，已停止操作</source>
        <translation>The remote name holds characters that cannot be shown reliably; stopped</translation>
    </message>
    <message>
        <source>远程路径不能为空或包含空字符</source>
        <translation>The remote path cannot be empty or contain a null character</translation>
    </message>
    <message>
        <source>续传记录中缺少来源文件信息</source>
        <translation>The resume record lacks the source file&apos;s details</translation>
    </message>
    <message>
        <source>远端临时文件类型已变化</source>
        <translation>The remote temporary file changed its type</translation>
    </message>
    <message>
        <source>远端续传偏移大于本地文件</source>
        <translation>The remote resume offset is beyond the end of the local file</translation>
    </message>
    <message>
        <source>上传写入流水线意外结束</source>
        <translation>The upload&apos;s write pipeline ended unexpectedly</translation>
    </message>
    <message>
        <source>不支持上传设备、套接字或其他特殊文件</source>
        <translation>Devices, sockets and other special files cannot be uploaded</translation>
    </message>
    <message>
        <source>目标已存在且不是目录，不会跟随或替换链接</source>
        <translation>The target exists and is not a folder; links are neither followed nor replaced</translation>
    </message>
    <message>
        <source>链接目标不是有效的 UTF-8</source>
        <translation>The link target is not valid UTF-8</translation>
    </message>
    <message>
        <source>续传记录中缺少链接目标</source>
        <translation>The resume record lacks the link target</translation>
    </message>
    <message>
        <source>临时链接已变化，无法继续上传</source>
        <translation>The temporary link has changed; cannot continue the upload</translation>
    </message>
    <message>
        <source>来源已变为目录，请丢弃旧文件进度后重新上传，或跳过。</source>
        <translation>The source has become a folder: discard the old file progress and upload again, or skip it.</translation>
    </message>
    <message>
        <source>发现未完成的 .filepart 文件。续传会按它的现有大小跳过本地文件前缀，请确认本地文件仍是同一版本。</source>
        <translation>An unfinished .filepart file was found. Resuming skips as much of the local file as it holds; make sure the local file is still the same version.</translation>
    </message>
    <message>
        <source>本地文件在上次上传后已变化，无法续传。</source>
        <translation>The local file has changed since the last upload; cannot resume.</translation>
    </message>
    <message>
        <source>服务器主机密钥已变化，上次的上传进度无法续传。</source>
        <translation>The server&apos;s host key has changed; the last upload&apos;s progress cannot be resumed.</translation>
    </message>
    <message>
        <source>来源文件名不是有效的 UTF-8</source>
        <translation>The source file name is not valid UTF-8</translation>
    </message>
    <message>
        <source>目录包含无法用 UTF-8 表示的文件名</source>
        <translation>The folder holds file names that cannot be written in UTF-8</translation>
    </message>
    <message>
        <source>无法确认文件发布结果，已保留恢复文件；请检查远端目录</source>
        <translation>Cannot confirm that the file was published; the recovery file was kept: check the remote folder</translation>
    </message>
    <message>
        <source>上传的临时文件已被其他操作移走或发布，此文件未发布，也未保留续传进度；请检查远端目录</source>
        <translation>Another operation moved or published the upload&apos;s temporary file: this file was not published and no resume progress was kept; check the remote folder</translation>
    </message>
    <message>
        <source>临时文件大小或类型已变化，未替换目标</source>
        <translation>The temporary file changed its size or type; the target was not replaced</translation>
    </message>
    <message>
        <source>替换期间目标被其他操作创建，已保留目标、备份和临时文件</source>
        <translation>Another operation created the target during the replace; the target, the backup and the temporary file were kept</translation>
    </message>
    <message>
        <source>恢复备份已变化，停止替换</source>
        <translation>The recovery backup has changed; the replace stopped</translation>
    </message>
    <message>
        <source>备份已变化，未清理；上传的目标文件已发布</source>
        <translation>The backup has changed and was not cleaned up; the uploaded target file is published</translation>
    </message>
    <message>
        <source>目录与文件类型冲突，不会删除远程目录</source>
        <translation>A folder and a file conflict; the remote folder will not be deleted</translation>
    </message>
    <message>
        <source>原目标在上传期间已被删除或移走。是否继续发布此文件？</source>
        <translation>The original target was deleted or moved during the upload. Publish this file anyway?</translation>
    </message>
    <message>
        <source>存在恢复备份和目标文件，请先检查远端目录；未删除任何文件</source>
        <translation>Both a recovery backup and the target file exist: check the remote folder first; nothing was deleted</translation>
    </message>
    <message>
        <source>无效的续传临时路径</source>
        <translation>Invalid temporary path for resuming</translation>
    </message>
    <message>
        <source>续传记录不能替换目录</source>
        <translation>A resume record cannot replace a folder</translation>
    </message>
    <message>
        <source>目标在上传期间发生变化。</source>
        <translation>The target changed during the upload.</translation>
    </message>
    <message>
        <source>SFTP 未连接，请重新连接</source>
        <translation>SFTP is not connected; reconnect</translation>
    </message>
    <message>
        <source>SFTP 连接中断，请重新连接</source>
        <translation>The SFTP connection was lost; reconnect</translation>
    </message>
    <message>
        <source>连接中断，传输进度已保留</source>
        <translation>Connection lost; the transfer progress was kept</translation>
    </message>
    <message>
        <source>服务器已停止响应，传输进度已保留</source>
        <translation>The server stopped responding; the transfer progress was kept</translation>
    </message>
    <message>
        <source>SFTP 已断开</source>
        <translation>SFTP disconnected</translation>
    </message>
    <message>
        <source>已有传输批次正在处理</source>
        <translation>A transfer batch is already in progress</translation>
    </message>
    <message>
        <source>SFTP 未连接</source>
        <translation>SFTP is not connected</translation>
    </message>
    <message>
        <source>SFTP 事件通道已关闭</source>
        <translation>The SFTP event channel is closed</translation>
    </message>
    <message>
        <source>无法读取目录：</source>
        <translation>Cannot read the folder: </translation>
    </message>
    <message>
        <source>无法启动 SFTP：</source>
        <translation>Cannot start SFTP: </translation>
    </message>
    <message>
        <source>OpenSSH Authentication Agent 服务没有运行</source>
        <translation>The OpenSSH Authentication Agent service is not running</translation>
    </message>
    <message>
        <source>SSH_AUTH_SOCK 未设置，没有可用的 SSH Agent</source>
        <translation>SSH_AUTH_SOCK is not set: no SSH agent is reachable</translation>
    </message>
    <message>
        <source>SSH_AUTH_SOCK 所指的 %1 上没有 SSH Agent 在运行</source>
        <translation>No SSH agent is running at %1, where SSH_AUTH_SOCK points</translation>
    </message>
    <message>
        <source>没有响应</source>
        <translation>No answer</translation>
    </message>
    <message>
        <source>SSH Agent 关闭了连接</source>
        <translation>The SSH agent closed the connection</translation>
    </message>
    <message>
        <source>SSH Agent 的回复无效</source>
        <translation>The SSH agent sent an invalid reply</translation>
    </message>
    <message>
        <source>SSH Agent 拒绝列出密钥</source>
        <translation>The SSH agent refused to list its keys</translation>
    </message>
    <message>
        <source>无法协商 SSH Agent 签名算法</source>
        <translation>Cannot agree on a signature algorithm with the SSH agent</translation>
    </message>
    <message>
        <source>私钥认证需要选择私钥文件</source>
        <translation>Key authentication needs a private key file</translation>
    </message>
    <message>
        <source>无法读取私钥文件：</source>
        <translation>Cannot read the private key file: </translation>
    </message>
    <message>
        <source>已保存的口令无法解开 %1，请重新输入</source>
        <translation>The saved passphrase does not unlock %1; enter it again</translation>
    </message>
    <message>
        <source>请输入 %1 的口令</source>
        <translation>Enter the passphrase for %1</translation>
    </message>
    <message>
        <source>私钥口令</source>
        <translation>Key passphrase</translation>
    </message>
    <message>
        <source>口令</source>
        <translation>Passphrase</translation>
    </message>
    <message>
        <source>私钥口令错误次数过多</source>
        <translation>Too many wrong key passphrases</translation>
    </message>
    <message>
        <source>私钥认证失败</source>
        <translation>Key authentication failed</translation>
    </message>
    <message>
        <source>服务器未接受指定的私钥</source>
        <translation>The server did not accept the chosen private key</translation>
    </message>
    <message>
        <source>密码认证失败</source>
        <translation>Password authentication failed</translation>
    </message>
    <message>
        <source>已保存的密码被服务器拒绝，请重新输入</source>
        <translation>The server rejected the saved password; enter it again</translation>
    </message>
    <message>
        <source>请输入登录密码</source>
        <translation>Enter the login password</translation>
    </message>
    <message>
        <source>SSH 登录</source>
        <translation>SSH login</translation>
    </message>
    <message>
        <source>认证失败：服务器未接受可用的认证方式</source>
        <translation>Authentication failed: the server accepted none of the available methods</translation>
    </message>
    <message>
        <source>交互式认证失败</source>
        <translation>Keyboard-interactive authentication failed</translation>
    </message>
    <message>
        <source>无法开始交互式认证</source>
        <translation>Cannot start keyboard-interactive authentication</translation>
    </message>
    <message>
        <source>交互式认证已取消</source>
        <translation>Keyboard-interactive authentication cancelled</translation>
    </message>
    <message>
        <source>无法查询服务器支持的认证方式</source>
        <translation>Cannot ask which authentication methods the server supports</translation>
    </message>
    <message>
        <source>服务器不接受公钥登录，无法使用 SSH Agent</source>
        <translation>The server does not accept public keys, so the SSH agent cannot be used</translation>
    </message>
    <message>
        <source>SSH Agent 中没有密钥，请先用 ssh-add 添加</source>
        <translation>The SSH agent holds no keys: add one with ssh-add first</translation>
    </message>
    <message>
        <source>SSH Agent 拒绝了签名请求</source>
        <translation>The SSH agent refused the signing request</translation>
    </message>
    <message>
        <source>无法连接 SSH Agent：</source>
        <translation>Cannot connect to the SSH agent: </translation>
    </message>
    <message>
        <source>服务器未接受 SSH Agent 中的密钥</source>
        <translation>The server did not accept the keys in the SSH agent</translation>
    </message>
    <message>
        <source>服务器要求密码，「无密码」不会询问；请改用「密码」或「使用凭据」</source>
        <translation>The server asks for a password, which “No password” never asks for: use “Password” or “Use credential” instead</translation>
    </message>
    <message>
        <source>服务器未接受 SSH Agent 和 ~/.ssh 中的任何私钥</source>
        <translation>The server accepted none of the private keys in the SSH agent and ~/.ssh</translation>
    </message>
    <message>
        <source>SSH Agent 没有响应，服务器也未接受 ~/.ssh 中的任何私钥</source>
        <translation>The SSH agent did not answer, and the server accepted none of the private keys in ~/.ssh</translation>
    </message>
    <message>
        <source>服务器不接受密码登录，只接受 %1：请把这台主机改为「使用凭据」并选择私钥，或改为「无密码」</source>
        <translation>The server does not accept password logins, only %1: set this host to “Use credential” with a private key, or to “No password”</translation>
    </message>
    <message>
        <source>服务器不接受密码登录，只接受 %1</source>
        <translation>The server does not accept password logins, only %1</translation>
    </message>
    <message>
        <source>服务器在试过 %1 个密钥后断开了登录（认证尝试次数已达服务器上限）：请改用「使用凭据」，为这台主机选择它自己的私钥</source>
        <translation>The server closed the login after %1 keys were tried (it allows no more authentication attempts): use “Use credential” instead and choose this host’s own private key</translation>
    </message>
    <message>
        <source>服务器拒绝启动 %1 子系统</source>
        <translation>The server refused to start the %1 subsystem</translation>
    </message>
    <message>
        <source>跳板主机「%1」</source>
        <translation>Jump host “%1”</translation>
    </message>
    <message>
        <source>跳板主机「%1」：%2</source>
        <translation>Jump host “%1”: %2</translation>
    </message>
    <message>
        <source>传输已停止，进度已保留</source>
        <translation>Transfer stopped; progress was kept</translation>
    </message>
    <message>
        <source>无法连接：</source>
        <translation>Cannot connect: </translation>
    </message>
    <message>
        <source>用户名或密码错误</source>
        <translation>Wrong user name or password</translation>
    </message>
    <message>
        <source>未填写密码</source>
        <translation>No password entered</translation>
    </message>
    <message>
        <source>私钥口令错误</source>
        <translation>Wrong key passphrase</translation>
    </message>
    <message>
        <source>私钥已加密，未填写口令</source>
        <translation>The private key is encrypted and no passphrase was entered</translation>
    </message>
    <message>
        <source>服务器要求键盘交互式认证，无法在测试中完成</source>
        <translation>The server asks for keyboard-interactive authentication, which a test cannot complete</translation>
    </message>
    <message>
        <source>密码已通过，服务器还要求输入%1：这一项在连接时询问，无法在测试中完成</source>
        <translation>The password was accepted, and the server also asks for %1: that is asked when connecting, so a test cannot complete</translation>
    </message>
    <message>
        <source>服务器在密码之后还要求输入%1：这一项在连接时询问，无法在测试中完成</source>
        <translation>After the password the server also asks for %1: that is asked when connecting, so a test cannot complete</translation>
    </message>
    <message>
        <source>」「</source>
        <translation>”, “</translation>
    </message>
    <message>
        <source> 的主机密钥与已保存的不一致，已拒绝连接。请先核实服务器身份</source>
        <translation>&apos;s host key does not match the saved one; the connection was refused. Verify the server&apos;s identity first</translation>
    </message>
    <message>
        <source>尚未信任 %1 的主机密钥：请先在 Quorvex 中连接一次这台主机</source>
        <translation>The host key of %1 is not trusted yet: connect to this host once in Quorvex first</translation>
    </message>
    <message>
        <source>服务器的键盘交互式认证询问%1，无人值守时无法回答：请在 Quorvex 中连接这台主机</source>
        <translation>The server&apos;s keyboard-interactive authentication asks %1, which cannot be answered unattended: connect to this host in Quorvex</translation>
    </message>
    <message>
        <source>保存的密码被服务器拒绝：请在 Quorvex 中编辑这台主机（或它使用的凭据），改正密码并保存</source>
        <translation>The server refused the saved password: edit this host (or the credential it uses) in Quorvex, correct the password and save</translation>
    </message>
    <message>
        <source>这台主机没有保存密码：请在 Quorvex 中编辑这台主机（或它使用的凭据），填写密码并保存</source>
        <translation>This host has no saved password: edit this host (or the credential it uses) in Quorvex, enter the password and save</translation>
    </message>
    <message>
        <source>保存的私钥口令不正确：请在 Quorvex 侧栏的「凭据」中编辑使用这把私钥的凭据，改正私钥口令并保存</source>
        <translation>The saved passphrase of the private key is wrong: in Quorvex, edit the credential that uses this key under “Credentials” in the sidebar, correct the passphrase and save</translation>
    </message>
    <message>
        <source>私钥已加密，但没有保存口令：请在 Quorvex 侧栏的「凭据」中编辑或新建使用这把私钥的凭据，填写私钥口令并保存</source>
        <translation>The private key is encrypted and no passphrase is saved: in Quorvex, edit or create a credential that uses this key under “Credentials” in the sidebar, enter the passphrase and save</translation>
    </message>
    <message>
        <source>服务器要求键盘交互式认证，无人值守时无法回答：请在 Quorvex 中连接这台主机</source>
        <translation>The server asks for keyboard-interactive authentication, which nobody can answer unattended: connect to this host in Quorvex</translation>
    </message>
    <message>
        <source>已连接并登录，但服务器拒绝执行命令（这台主机可能只提供 SFTP）</source>
        <translation>Connected and logged in, but the server refuses to run commands (this host may offer SFTP only)</translation>
    </message>
    <message>
        <source>无法建立 SSH 连接，请检查地址、端口和主机密钥</source>
        <translation>Cannot establish the SSH connection; check the address, the port and the host key</translation>
    </message>
    <message>
        <source>没有可用的跳板主机</source>
        <translation>No jump host available</translation>
    </message>
    <message>
        <source>跳板主机「%1」无法连接到 %2:%3：%4</source>
        <translation>Jump host “%1” cannot connect to %2:%3: %4</translation>
    </message>
    <message>
        <source>无法打开转发通道</source>
        <translation>Cannot open the forwarding channel</translation>
    </message>
    <message>
        <source>服务器不允许端口转发</source>
        <translation>The server does not allow port forwarding</translation>
    </message>
    <message>
        <source>连接失败</source>
        <translation>Connection failed</translation>
    </message>
    <message>
        <source>无法执行命令：</source>
        <translation>Cannot run the command: </translation>
    </message>
    <message>
        <source>输出已无人接收，命令已放弃</source>
        <translation>Nobody reads the output any more; the command was abandoned</translation>
    </message>
    <message>
        <source>连接在命令结束前断开</source>
        <translation>The connection closed before the command finished</translation>
    </message>
    <message>
        <source>无法启动连接：</source>
        <translation>Cannot start the connection: </translation>
    </message>
    <message>
        <source>密钥交换算法</source>
        <translation>key exchange algorithm</translation>
    </message>
    <message>
        <source>主机密钥算法</source>
        <translation>host key algorithm</translation>
    </message>
    <message>
        <source>加密算法</source>
        <translation>encryption algorithm</translation>
    </message>
    <message>
        <source>消息认证（MAC）算法</source>
        <translation>message authentication (MAC) algorithm</translation>
    </message>
    <message>
        <source>压缩算法</source>
        <translation>compression algorithm</translation>
    </message>
    <message>
        <source>算法</source>
        <translation>algorithm</translation>
    </message>
    <message>
        <source>无</source>
        <translation>none</translation>
    </message>
    <message>
        <source>无法建立 SSH 连接：服务器与 Quorvex 没有共同的%1（服务器提供：%2）</source>
        <translation>Cannot establish the SSH connection: the server and Quorvex share no %1 (the server offers: %2)</translation>
    </message>
    <message>
        <source>保存主机密钥时发现信任文件已发生变化</source>
        <translation>The known hosts file changed while the host key was being saved</translation>
    </message>
    <message>
        <source>bcrypt-pbkdf 失败</source>
        <translation>bcrypt-pbkdf failed</translation>
    </message>
    <message>
        <source>aes256-ctr 加密失败</source>
        <translation>aes256-ctr encryption failed</translation>
    </message>
    <message>
        <source>没有密钥</source>
        <translation>No key</translation>
    </message>
    <message>
        <source>无法导出这种密钥</source>
        <translation>This kind of key cannot be exported</translation>
    </message>
    <message>
        <source>无法创建目录 %1：%2</source>
        <translation>Cannot create folder %1: %2</translation>
    </message>
    <message>
        <source>没有可以保存私钥的目录</source>
        <translation>No folder to save private keys in</translation>
    </message>
    <message>
        <source>Quorvex 保存的私钥未能删除：</source>
        <translation>The private key saved by Quorvex could not be deleted: </translation>
    </message>
    <message>
        <source>请粘贴私钥</source>
        <translation>Paste a private key</translation>
    </message>
    <message>
        <source>这是公钥，请粘贴私钥（以 -----BEGIN 开头的那一段）</source>
        <translation>This is a public key; paste the private key (the block that starts with -----BEGIN)</translation>
    </message>
    <message>
        <source>无法识别这段私钥，支持 OpenSSH、PEM 和 PuTTY 格式</source>
        <translation>This private key is not recognised; OpenSSH, PEM and PuTTY formats are supported</translation>
    </message>
    <message>
        <source>密钥生成失败</source>
        <translation>Key generation failed</translation>
    </message>
    <message>
        <source>私钥文件要求的口令计算量过大，可能是恶意文件，已拒绝：</source>
        <translation>The key file asks for an excessive passphrase work factor and may be malicious; refused: </translation>
    </message>
    <message>
        <source>连接视图已关闭</source>
        <translation>The connection view was closed</translation>
    </message>
    <message>
        <source>认证请求已取消</source>
        <translation>The authentication request was cancelled</translation>
    </message>
    <message>
        <source>认证已取消</source>
        <translation>Authentication cancelled</translation>
    </message>
    <message>
        <source>认证回复无效</source>
        <translation>Invalid authentication reply</translation>
    </message>
    <message>
        <source>代理服务器没有回复就关闭了连接</source>
        <translation>The proxy server closed the connection without replying</translation>
    </message>
    <message>
        <source>代理服务器无法连接到 %1：%2</source>
        <translation>The proxy server cannot connect to %1: %2</translation>
    </message>
    <message>
        <source>代理服务器的回复过长</source>
        <translation>The proxy server&apos;s reply is too long</translation>
    </message>
    <message>
        <source>代理服务器的回复无法识别，请确认它是 HTTP 代理</source>
        <translation>The proxy server&apos;s reply is not understood; make sure it is an HTTP proxy</translation>
    </message>
    <message>
        <source>代理服务器不允许连接到 </source>
        <translation>The proxy server does not allow connecting to </translation>
    </message>
    <message>
        <source>代理服务器拒绝了用户名或密码</source>
        <translation>The proxy server rejected the user name or password</translation>
    </message>
    <message>
        <source>代理服务器要求认证，请填写代理的用户名和密码</source>
        <translation>The proxy server requires authentication; fill in the proxy&apos;s user name and password</translation>
    </message>
    <message>
        <source>连接失败（HTTP 502）</source>
        <translation>Connection failed (HTTP 502)</translation>
    </message>
    <message>
        <source>连接超时（HTTP 504）</source>
        <translation>Connection timed out (HTTP 504)</translation>
    </message>
    <message>
        <source>代理服务器拒绝了连接：</source>
        <translation>The proxy server refused the connection: </translation>
    </message>
    <message>
        <source>代理服务器的回复无法识别，请确认它是 SOCKS5 代理</source>
        <translation>The proxy server&apos;s reply is not understood; make sure it is a SOCKS5 proxy</translation>
    </message>
    <message>
        <source>代理服务器不接受用户名和密码认证</source>
        <translation>The proxy server does not accept user name and password authentication</translation>
    </message>
    <message>
        <source>代理的用户名或密码太长，SOCKS5 最多 255 个字节</source>
        <translation>The proxy user name or password is too long; SOCKS5 allows at most 255 bytes</translation>
    </message>
    <message>
        <source>主机名太长，SOCKS5 最多 255 个字节</source>
        <translation>The host name is too long; SOCKS5 allows at most 255 bytes</translation>
    </message>
    <message>
        <source>代理服务器的规则不允许连接到 </source>
        <translation>The proxy server&apos;s rules do not allow connecting to </translation>
    </message>
    <message>
        <source>网络不可达</source>
        <translation>Network unreachable</translation>
    </message>
    <message>
        <source>连接被拒绝</source>
        <translation>Connection refused</translation>
    </message>
    <message>
        <source>代理服务器不支持 CONNECT 命令</source>
        <translation>The proxy server does not support the CONNECT command</translation>
    </message>
    <message>
        <source>代理服务器不支持这种地址类型</source>
        <translation>The proxy server does not support this address type</translation>
    </message>
    <message>
        <source>代理服务器内部错误</source>
        <translation>Internal error of the proxy server</translation>
    </message>
    <message>
        <source>无法连接代理服务器 %1:%2：%3</source>
        <translation>Cannot connect to the proxy server %1:%2: %3</translation>
    </message>
    <message>
        <source>无法解析主机 </source>
        <translation>Cannot resolve host </translation>
    </message>
    <message>
        <source>未信任该主机的密钥</source>
        <translation>The host key is not trusted</translation>
    </message>
    <message>
        <source>无法启动连接测试：</source>
        <translation>Cannot start the connection test: </translation>
    </message>
    <message>
        <source>无法启动连接测试：没有可用的连接测试器</source>
        <translation>Cannot start the connection test: no connection tester available</translation>
    </message>
    <message>
        <source>连接测试意外中止</source>
        <translation>The connection test stopped unexpectedly</translation>
    </message>
    <message>
        <source>终端标签页已关闭</source>
        <translation>The terminal tab was closed</translation>
    </message>
    <message>
        <source>无法创建 SSH 会话通道</source>
        <translation>Cannot create an SSH session channel</translation>
    </message>
    <message>
        <source>服务器拒绝创建终端</source>
        <translation>The server refused to create a terminal</translation>
    </message>
    <message>
        <source>服务器拒绝启动 Shell</source>
        <translation>The server refused to start a shell</translation>
    </message>
    <message>
        <source>与服务器的连接已断开</source>
        <translation>The connection to the server was closed</translation>
    </message>
    <message>
        <source>向远程终端写入失败</source>
        <translation>Writing to the remote terminal failed</translation>
    </message>
    <message>
        <source>调整远程终端尺寸失败</source>
        <translation>Resizing the remote terminal failed</translation>
    </message>
    <message>
        <source>无法启动 SSH 运行时</source>
        <translation>Cannot start the SSH runtime</translation>
    </message>
    <message>
        <source>无法启动 SSH 命令桥接线程</source>
        <translation>Cannot start the SSH command bridge thread</translation>
    </message>
    <message>
        <source>主机地址「%1」含有不能写入主机信任文件的字符</source>
        <translation>The host address “%1” holds characters that cannot be written to the known hosts file</translation>
    </message>
    <message>
        <source>主机地址为空，无法写入主机信任文件</source>
        <translation>The host address is empty and cannot be written to the known hosts file</translation>
    </message>
    <message>
        <source>无法读取主机信任文件：</source>
        <translation>Cannot read the known hosts file: </translation>
    </message>
    <message>
        <source>主机信任文件已损坏：</source>
        <translation>The known hosts file is damaged: </translation>
    </message>
    <message>
        <source>主机密钥 %1 已被主机信任文件 %2 中的 @revoked 行吊销，已拒绝连接</source>
        <translation>The host key %1 is revoked by a @revoked line in the known hosts file %2; the connection was refused</translation>
    </message>
    <message>
        <source>无法写入主机信任文件：</source>
        <translation>Cannot write the known hosts file: </translation>
    </message>
    <message>
        <source>终端错误：</source>
        <translation>Terminal error: </translation>
    </message>
    <message>
        <source>进程已退出：%1，退出码 %2</source>
        <translation>The process exited: %1, exit code %2</translation>
    </message>
    <message>
        <source>进程已退出，退出码 </source>
        <translation>The process exited with exit code </translation>
    </message>
    <message>
        <source>读取 PTY 失败：</source>
        <translation>Reading the PTY failed: </translation>
    </message>
    <message>
        <source>无法启动 PTY 读取线程</source>
        <translation>Cannot start the PTY reader thread</translation>
    </message>
    <message>
        <source>写入 PTY 失败：</source>
        <translation>Writing to the PTY failed: </translation>
    </message>
    <message>
        <source>调整 PTY 尺寸失败：</source>
        <translation>Resizing the PTY failed: </translation>
    </message>
    <message>
        <source>无结果</source>
        <translation>No results</translation>
    </message>
    <message>
        <source>已断开连接</source>
        <translation>Disconnected</translation>
    </message>
    <message>
        <source>重启并安装</source>
        <translation>Restart and install</translation>
    </message>
    <message>
        <source>前往下载页</source>
        <translation>Go to the download page</translation>
    </message>
    <message>
        <source>下载</source>
        <translation>Download</translation>
    </message>
    <message>
        <source>重试</source>
        <translation>Retry</translation>
    </message>
    <message>
        <source>检查失败：</source>
        <translation>Check failed: </translation>
    </message>
    <message>
        <source>下载失败：</source>
        <translation>Download failed: </translation>
    </message>
    <message>
        <source>安装失败：</source>
        <translation>Install failed: </translation>
    </message>
    <message>
        <source>这个版本需要从官网下载安装，无法在 Quorvex 中直接更新。</source>
        <translation>This version must be downloaded from the website; it cannot be updated from within Quorvex.</translation>
    </message>
    <message>
        <source>Quorvex 更新</source>
        <translation>Quorvex update</translation>
    </message>
    <message>
        <source>正在校验…</source>
        <translation>Verifying…</translation>
    </message>
    <message>
        <source>稍后</source>
        <translation>Later</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>只接受 HTTPS 地址</source>
        <translation>Only HTTPS addresses are accepted</translation>
    </message>
    <message>
        <source>连接在下载完成前断开</source>
        <translation>The connection closed before the download finished</translation>
    </message>
    <message>
        <source>服务器返回的续传位置不对</source>
        <translation>The server returned the wrong resume position</translation>
    </message>
    <message>
        <source>文件过大</source>
        <translation>File too large</translation>
    </message>
    <message>
        <source>没有下载地址</source>
        <translation>No download address</translation>
    </message>
    <message>
        <source>这份 Quorvex 无法自动更新</source>
        <translation>This copy of Quorvex cannot update itself</translation>
    </message>
    <message>
        <source>找不到下载的安装程序</source>
        <translation>The downloaded installer cannot be found</translation>
    </message>
    <message>
        <source>开发构建，不检查更新</source>
        <translation>Development build; updates are not checked</translation>
    </message>
    <message>
        <source>Quorvex 不在“应用程序”文件夹中，无法自动更新。请把它移到“应用程序”文件夹后重新打开</source>
        <translation>Quorvex is not in the Applications folder and cannot update itself. Move it to the Applications folder and open it again</translation>
    </message>
    <message>
        <source>Quorvex 正在从磁盘映像运行，无法自动更新。请先把它拖到“应用程序”文件夹</source>
        <translation>Quorvex is running from a disk image and cannot update itself. Drag it to the Applications folder first</translation>
    </message>
    <message>
        <source>没有权限写入 %1，无法自动更新</source>
        <translation>No permission to write %1; cannot update automatically</translation>
    </message>
    <message>
        <source>Quorvex 不是从应用程序包运行的，无法自动更新</source>
        <translation>Quorvex is not running from an application bundle and cannot update itself</translation>
    </message>
    <message>
        <source>这份 Quorvex 不是用安装程序安装的，无法自动更新</source>
        <translation>This copy of Quorvex was not installed with the installer and cannot update itself</translation>
    </message>
    <message>
        <source>这份 Quorvex 不是 AppImage，请用安装它的方式更新</source>
        <translation>This copy of Quorvex is not an AppImage; update it the way you installed it</translation>
    </message>
    <message>
        <source>Quorvex 没有为这个系统提供更新</source>
        <translation>Quorvex offers no updates for this system</translation>
    </message>
    <message>
        <source>无法连接更新服务器：</source>
        <translation>Cannot connect to the update server: </translation>
    </message>
    <message>
        <source>更新服务器返回 HTTP </source>
        <translation>The update server returned HTTP </translation>
    </message>
    <message>
        <source>下载长时间没有进展，已中断</source>
        <translation>The download made no progress for a long time and was stopped</translation>
    </message>
    <message>
        <source>更新清单的签名无效</source>
        <translation>The update manifest&apos;s signature is invalid</translation>
    </message>
    <message>
        <source>无法读取更新清单：</source>
        <translation>Cannot read the update manifest: </translation>
    </message>
    <message>
        <source>下载的文件与更新清单不符</source>
        <translation>The downloaded file does not match the update manifest</translation>
    </message>
    <message>
        <source>磁盘空间不足</source>
        <translation>Not enough disk space</translation>
    </message>
    <message>
        <source>无法写入更新文件：</source>
        <translation>Cannot write the update file: </translation>
    </message>
    <message>
        <source>无法安装新版本：</source>
        <translation>Cannot install the new version: </translation>
    </message>
    <message>
        <source>已取消</source>
        <translation>Cancelled</translation>
    </message>
    <message>
        <source>检查意外中止</source>
        <translation>The check stopped unexpectedly</translation>
    </message>
    <message>
        <source>下载意外中止</source>
        <translation>The download stopped unexpectedly</translation>
    </message>
    <message>
        <source>无法自动重新启动，请手动重新打开 Quorvex</source>
        <translation>Cannot restart automatically; open Quorvex again by hand</translation>
    </message>
    <message>
        <source>和 </source>
        <translation> and </translation>
    </message>
    <message>
        <source>。</source>
        <translation>.</translation>
    </message>
    <message>
        <source>不检查更新。</source>
        <translation>Updates are not checked.</translation>
    </message>
    <message>
        <source>尚未检查更新。</source>
        <translation>Not checked for updates yet.</translation>
    </message>
    <message>
        <source>正在检查更新…</source>
        <translation>Checking for updates…</translation>
    </message>
    <message>
        <source>当前已是最新版本。</source>
        <translation>You are up to date.</translation>
    </message>
    <message>
        <source>发现新版本 %1，需要从官网下载安装。</source>
        <translation>Version %1 is available; download it from the website to install it.</translation>
    </message>
    <message>
        <source>发现新版本 %1。%2。</source>
        <translation>Version %1 is available. %2.</translation>
    </message>
    <message>
        <source>发现新版本 %1。</source>
        <translation>Version %1 is available.</translation>
    </message>
    <message>
        <source>正在下载新版本 </source>
        <translation>Downloading version </translation>
    </message>
    <message>
        <source>正在校验新版本 %1…</source>
        <translation>Verifying version %1…</translation>
    </message>
    <message>
        <source>新版本 %1 已下载，重启 Quorvex 即可完成更新。</source>
        <translation>Version %1 is downloaded; restart Quorvex to finish the update.</translation>
    </message>
    <message>
        <source>正在安装新版本 %1…</source>
        <translation>Installing version %1…</translation>
    </message>
    <message>
        <source>检查更新失败：</source>
        <translation>Checking for updates failed: </translation>
    </message>
    <message>
        <source>下载新版本 %1 失败：%2</source>
        <translation>Downloading version %1 failed: %2</translation>
    </message>
    <message>
        <source>安装新版本 %1 失败：%2</source>
        <translation>Installing version %1 failed: %2</translation>
    </message>
    <message>
        <source>新版本 %1 可用</source>
        <translation>Version %1 available</translation>
    </message>
    <message>
        <source>新版本 %1 已就绪</source>
        <translation>Version %1 ready</translation>
    </message>
    <message>
        <source>新版本 %1 下载失败</source>
        <translation>Version %1 download failed</translation>
    </message>
    <message>
        <source>新版本 %1 安装失败</source>
        <translation>Version %1 install failed</translation>
    </message>
    <message>
        <source>重启会关闭 %1，停止 %2。</source>
        <translation>Restarting closes %1 and stops %2.</translation>
    </message>
    <message>
        <source>重启会关闭 %1。</source>
        <translation>Restarting closes %1.</translation>
    </message>
    <message>
        <source>重启会停止 %1。</source>
        <translation>Restarting stops %1.</translation>
    </message>
    <message>
        <source>主机：%1:%2
算法：%3
SHA-256 指纹：%4

请先确认该指纹来自可信渠道。</source>
        <translation>Host: %1:%2
Algorithm: %3
SHA-256 fingerprint: %4

Make sure this fingerprint comes from a source you trust.</translation>
    </message>
    <message>
        <source>主机：%1:%2
算法：%3
已保存指纹：%4
服务器当前指纹：%5

连接已阻断。请核验服务器身份后手动处理：%6</source>
        <translation>Host: %1:%2
Algorithm: %3
Saved fingerprint: %4
Server&apos;s current fingerprint: %5

The connection was blocked. Verify the server&apos;s identity, then resolve it by hand in: %6</translation>
    </message>
    <message>
        <source>SSH 认证</source>
        <translation>SSH authentication</translation>
    </message>
    <message>
        <source>端口转发“%1”正在通过 %2 连接。</source>
        <translation>Port forward “%1” is connecting through %2.</translation>
    </message>
    <message>
        <source>连接 %1（%2@%3:%4）</source>
        <translation>Connect to %1 (%2@%3:%4)</translation>
    </message>
    <message>
        <source>密码不正确，请重新输入</source>
        <translation>Wrong password; enter it again</translation>
    </message>
    <message>
        <source>口令不正确，请重新输入</source>
        <translation>Wrong passphrase; enter it again</translation>
    </message>
    <message>
        <source>服务器未接受上次的回答，请重新输入</source>
        <translation>The server did not accept the last answer; enter it again</translation>
    </message>
    <message>
        <source>SHA-256 指纹：</source>
        <translation>SHA-256 fingerprint: </translation>
    </message>
    <message>
        <source>服务器当前指纹：</source>
        <translation>Server&apos;s current fingerprint: </translation>
    </message>
    <message>
        <source>系统钥匙串被锁定或拒绝访问</source>
        <translation>The system keyring is locked or refused access</translation>
    </message>
    <message>
        <source>超过系统钥匙串 %1 个字符的长度上限</source>
        <translation>Longer than the system keyring's limit of %1 characters</translation>
    </message>
    <message>
        <source>已保存的内容不是有效的 UTF-8 文本</source>
        <translation>The saved content is not valid UTF-8 text</translation>
    </message>
    <message>
        <source>这条转发正在运行，会先停止。</source>
        <translation>This forward is running and will be stopped first.</translation>
    </message>
    <message>
        <source>此系统不支持修改权限</source>
        <translation>This system does not support changing permissions</translation>
    </message>
    <message>
        <source>「%1」不存在</source>
        <translation>“%1” does not exist</translation>
    </message>
    <message>
        <source>没有权限操作「%1」</source>
        <translation>No permission to change “%1”</translation>
    </message>
    <message>
        <source>「%1」：%2</source>
        <translation>“%1”: %2</translation>
    </message>
    <message>
        <source>主目录</source>
        <translation>Home</translation>
    </message>
    <message>
        <source>桌面</source>
        <translation>Desktop</translation>
    </message>
    <message>
        <source>文稿</source>
        <translation>Documents</translation>
    </message>
    <message>
        <source>无法移到废纸篓：</source>
        <translation>Cannot move to the trash: </translation>
    </message>
    <message>
        <source>已复制公钥</source>
        <translation>Public key copied</translation>
    </message>
    <message>
        <source>无法从 %1 读出公钥</source>
        <translation>Cannot read the public key from %1</translation>
    </message>
    <message>
        <source>未连接</source>
        <translation>Not connected</translation>
    </message>
    <message>
        <source>正在启动 本地终端</source>
        <translation>Starting local terminal</translation>
    </message>
    <message>
        <source>运行中 本地终端</source>
        <translation>Local terminal running</translation>
    </message>
    <message>
        <source>已退出 本地终端</source>
        <translation>Local terminal exited</translation>
    </message>
    <message>
        <source>启动失败 本地终端</source>
        <translation>Local terminal failed to start</translation>
    </message>
    <message>
        <source>正在关闭 本地终端</source>
        <translation>Closing local terminal</translation>
    </message>
    <message>
        <source>正在启动</source>
        <translation>Starting</translation>
    </message>
    <message>
        <source>已退出（%1，退出码 %2）</source>
        <translation>Exited (%1, exit code %2)</translation>
    </message>
    <message>
        <source>已退出（退出码 %1）</source>
        <translation>Exited (exit code %1)</translation>
    </message>
    <message>
        <source>启动失败：</source>
        <translation>Failed to start: </translation>
    </message>
    <message>
        <source>正在关闭</source>
        <translation>Closing</translation>
    </message>
    <message>
        <source>改为「密码」，连接时询问密码</source>
        <translation>switch to “Password” and ask for the password when connecting</translation>
    </message>
    <message>
        <source>改为「无密码」，用 SSH Agent 和 ~/.ssh 中的私钥登录</source>
        <translation>switch to “No password” and log in with the keys in the SSH agent and ~/.ssh</translation>
    </message>
    <message>
        <source>服务器拒绝在 %1 上监听：端口可能已被占用、1024 以下的端口需要 root，或服务器禁用了端口转发（AllowTcpForwarding）</source>
        <translation>The server refused to listen on %1: the port may be in use, ports below 1024 need root, or the server disables port forwarding (AllowTcpForwarding)</translation>
    </message>
    <message>
        <source>数据库来自更新版本的 Quorvex（结构版本 %1，本版本支持到 %2），请安装最新版本</source>
        <translation>The database comes from a newer Quorvex (schema version %1; this version supports up to %2); install the latest version</translation>
    </message>
    <message>
        <source>服务器的键盘交互式认证没有接受保存的密码，又询问%1：请在 Quorvex 中编辑这台主机（或它使用的凭据），改正密码并保存</source>
        <translation>The server&apos;s keyboard-interactive authentication did not accept the saved password and asked %1: edit this host (or the credential it uses) in Quorvex, correct the password and save</translation>
    </message>
    <message>
        <source>服务器要求键盘交互式认证并询问%1，这台主机没有保存密码：请在 Quorvex 中编辑这台主机（或它使用的凭据），填写密码并保存</source>
        <translation>The server&apos;s keyboard-interactive authentication asks %1 and this host has no saved password: edit this host (or the credential it uses) in Quorvex, enter the password and save</translation>
    </message>
    <message>
        <source>服务器接受了保存的密码，又要求输入%1，无人值守时无法回答：请在 Quorvex 中连接这台主机</source>
        <translation>The server accepted the saved password and then asked for %1, which nobody can answer unattended: connect to this host in Quorvex</translation>
    </message>
    <message>
        <source>服务器在保存的密码之后又要求输入%1，无人值守时无法回答：请在 Quorvex 中连接这台主机</source>
        <translation>After the saved password the server asked for %1, which nobody can answer unattended: connect to this host in Quorvex</translation>
    </message>
    <message>
        <source>第 %1 台跳板主机已被删除，请编辑这台主机的连接方式</source>
        <translation>Jump host %1 has been deleted; edit this host&apos;s connection settings</translation>
    </message>
    <message>
        <source>服务器的 sshd_config 需设置 GatewayPorts clientspecified 或 yes，其他机器才连得上；默认是 no，这时转发照常运行，但只监听服务器自己的 127.0.0.1。</source>
        <translation>Other machines can connect only if the server&apos;s sshd_config sets GatewayPorts to clientspecified or yes; with the default (no) the forward still runs but listens on the server&apos;s own 127.0.0.1 only.</translation>
    </message>
    <message>
        <source>下载</source>
        <comment>the Downloads folder</comment>
        <translation>Downloads</translation>
    </message>
    <message>
        <source>读取系统钥匙串条目失败：%1</source>
        <translation>Reading the system keyring entry failed: %1</translation>
    </message>
    <message>
        <source>写入系统钥匙串条目失败：%1</source>
        <translation>Writing the system keyring entry failed: %1</translation>
    </message>
    <message>
        <source>删除系统钥匙串条目失败：%1</source>
        <translation>Deleting the system keyring entry failed: %1</translation>
    </message>
    <message>
        <source>无法读取目录：%1</source>
        <translation>Cannot read the folder: %1</translation>
    </message>
    <message>
        <source>名称</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>大小</source>
        <translation>Size</translation>
    </message>
    <message>
        <source>修改时间</source>
        <translation>Modified</translation>
    </message>
    <message>
        <source>权限</source>
        <translation>Permissions</translation>
    </message>
    <message>
        <source>所有者</source>
        <translation>Owner</translation>
    </message>
    <message>
        <source>类型</source>
        <translation>Type</translation>
    </message>
    <message>
        <source>上级目录</source>
        <translation>Parent folder</translation>
    </message>
    <message>
        <source>文件夹</source>
        <translation>Folder</translation>
    </message>
    <message>
        <source>链接</source>
        <translation>Link</translation>
    </message>
    <message>
        <source>文件</source>
        <translation>File</translation>
    </message>
    <message>
        <source>%1 文件</source>
        <translation>%1 file</translation>
    </message>
    <message>
        <source>与 %1 的 SFTP 连接已断开</source>
        <translation>The SFTP connection to %1 was lost</translation>
    </message>
    <message>
        <source>与 服务器 的 SFTP 连接已断开</source>
        <translation>The SFTP connection to the server was lost</translation>
    </message>
    <message>
        <source>%1。传输队列里有停止的批次，点它的「继续」会重新连接并接着传输。</source>
        <translation>%1. A batch in the transfer queue has stopped: its Resume button reconnects and carries on.</translation>
    </message>
    <message>
        <source>%1。正在自动重新连接，请稍候。</source>
        <translation>%1. Reconnecting automatically, please wait.</translation>
    </message>
    <message>
        <source>%1。重新连接后再操作远程文件。</source>
        <translation>%1. Reconnect before working with remote files.</translation>
    </message>
    <message>
        <source>删除「%1」？</source>
        <translation>Delete “%1”?</translation>
    </message>
    <message>
        <source>远程文件无法恢复，目录会连同其中全部内容一起删除。</source>
        <translation>Remote files cannot be recovered; folders are deleted with everything in them.</translation>
    </message>
    <message>
        <source>项目会移到废纸篓。</source>
        <translation>The items are moved to the trash.</translation>
    </message>
    <message>
        <source>重命名「%1」</source>
        <translation>Rename “%1”</translation>
    </message>
    <message>
        <source>新名称</source>
        <translation>New name</translation>
    </message>
    <message>
        <source>重命名</source>
        <translation>Rename</translation>
    </message>
    <message>
        <source>新建文件</source>
        <translation>New file</translation>
    </message>
    <message>
        <source>新建文件.txt</source>
        <translation>New file.txt</translation>
    </message>
    <message>
        <source>创建</source>
        <translation>Create</translation>
    </message>
    <message>
        <source>新建文件夹</source>
        <translation>New folder</translation>
    </message>
    <message>
        <source>名称不能为空</source>
        <translation>The name cannot be empty</translation>
    </message>
    <message>
        <source>名称不能是「.」或「..」</source>
        <translation>The name cannot be “.” or “..”</translation>
    </message>
    <message>
        <source>名称不能包含「/」</source>
        <translation>The name cannot contain “/”</translation>
    </message>
    <message>
        <source>名称未改变</source>
        <translation>The name is unchanged</translation>
    </message>
    <message>
        <source>删除失败</source>
        <translation>Delete failed</translation>
    </message>
    <message>
        <source>重命名失败</source>
        <translation>Rename failed</translation>
    </message>
    <message>
        <source>新建失败</source>
        <translation>Create failed</translation>
    </message>
    <message>
        <source>修改权限失败</source>
        <translation>Changing permissions failed</translation>
    </message>
    <message>
        <source>本地文件不可用</source>
        <translation>Local files are unavailable</translation>
    </message>
    <message>
        <source>正在连接 SFTP…</source>
        <translation>Connecting SFTP…</translation>
    </message>
    <message>
        <source>正在读取目录…</source>
        <translation>Reading the folder…</translation>
    </message>
    <message>
        <source>空目录</source>
        <translation>Empty folder</translation>
    </message>
    <message>
        <source>无法读取目录</source>
        <translation>Cannot read the folder</translation>
    </message>
    <message>
        <source>当前路径</source>
        <translation>Current path</translation>
    </message>
    <message>
        <source>位置</source>
        <translation>Places</translation>
    </message>
    <message>
        <source>符号链接没有独立的权限。</source>
        <translation>Symbolic links have no permissions of their own.</translation>
    </message>
    <message>
        <source>此系统不支持修改权限。</source>
        <translation>This system does not support changing permissions.</translation>
    </message>
    <message>
        <source>「%1」的属性</source>
        <translation>Properties of “%1”</translation>
    </message>
    <message>
        <source>（不一致）</source>
        <translation>(mixed)</translation>
    </message>
    <message>
        <source>已移出</source>
        <translation>Removed</translation>
    </message>
    <message>
        <source>已丢弃续传进度</source>
        <translation>Resume progress discarded</translation>
    </message>
    <message>
        <source>无法开始：%1</source>
        <translation>Could not start: %1</translation>
    </message>
    <message>
        <source>已中断：%1</source>
        <translation>Interrupted: %1</translation>
    </message>
    <message>
        <source>正在扫描</source>
        <translation>Scanning</translation>
    </message>
    <message>
        <source>等待中</source>
        <translation>Waiting</translation>
    </message>
    <message>
        <source>等待回答</source>
        <translation>Waiting for you</translation>
    </message>
    <message>
        <source>正在重连</source>
        <translation>Reconnecting</translation>
    </message>
    <message>
        <source>已完成（跳过 %1 项）</source>
        <translation>Done (%1 skipped)</translation>
    </message>
    <message>
        <source>已完成</source>
        <translation>Done</translation>
    </message>
    <message>
        <source>多个位置</source>
        <translation>Several locations</translation>
    </message>
    <message>
        <source>请输入本机目录的完整路径</source>
        <translation>Enter the full path of a local folder</translation>
    </message>
    <message>
        <source>请输入目标目录</source>
        <translation>Enter the target folder</translation>
    </message>
    <message>
        <source>当前版本 %1</source>
        <translation>Current version %1</translation>
    </message>
    <message>
        <source>当前版本 %1 · 发布于 %2</source>
        <translation>Current version %1 · released %2</translation>
    </message>
    <message>
        <source>正在下载 · %1%</source>
        <translation>Downloading · %1%</translation>
    </message>
    <message>
        <source>已连接 %1</source>
        <translation>Connected to %1</translation>
    </message>
    <message>
        <source>连接中 %1</source>
        <translation>Connecting to %1</translation>
    </message>
    <message>
        <source>未连接 %1</source>
        <translation>Not connected to %1</translation>
    </message>
    <message numerus="yes">
        <source>删除 %n 个项目？</source>
        <translation>
            <numerusform>Delete %n item?</numerusform>
            <numerusform>Delete %n items?</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n 个项目</source>
        <translation>
            <numerusform>%n item</numerusform>
            <numerusform>%n items</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n 个项目 · 已选择 %1 项</source>
        <translation>
            <numerusform>%n item · %1 selected</numerusform>
            <numerusform>%n items · %1 selected</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n 个项目的属性</source>
        <translation>
            <numerusform>Properties of %n item</numerusform>
            <numerusform>Properties of %n items</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%1（%n 字节）</source>
        <translation>
            <numerusform>%1 (%n byte)</numerusform>
            <numerusform>%1 (%n bytes)</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>部分失败（%n 项）</source>
        <translation>
            <numerusform>Partly failed (%n item)</numerusform>
            <numerusform>Partly failed (%n items)</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n 个文件夹</source>
        <translation>
            <numerusform>%n folder</numerusform>
            <numerusform>%n folders</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n 个文件</source>
        <translation>
            <numerusform>%n file</numerusform>
            <numerusform>%n files</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n 个项目（%1、%2）</source>
        <translation>
            <numerusform>%n item (%1, %2)</numerusform>
            <numerusform>%n items (%1, %2)</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>从 %1 下载 %n 个文件</source>
        <translation>
            <numerusform>Download %n file from %1</numerusform>
            <numerusform>Download %n files from %1</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>从 %1 下载 %n 个文件夹</source>
        <translation>
            <numerusform>Download %n folder from %1</numerusform>
            <numerusform>Download %n folders from %1</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>从 %1 下载 %n 个项目（%2、%3）</source>
        <translation>
            <numerusform>Download %n item (%2, %3) from %1</numerusform>
            <numerusform>Download %n items (%2, %3) from %1</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>上传 %n 个文件到 %1</source>
        <translation>
            <numerusform>Upload %n file to %1</numerusform>
            <numerusform>Upload %n files to %1</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>上传 %n 个文件夹到 %1</source>
        <translation>
            <numerusform>Upload %n folder to %1</numerusform>
            <numerusform>Upload %n folders to %1</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>上传 %n 个项目（%1、%2）到 %3</source>
        <translation>
            <numerusform>Upload %n item (%1, %2) to %3</numerusform>
            <numerusform>Upload %n items (%1, %2) to %3</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>运行中，%n 个连接</source>
        <translation>
            <numerusform>Running, %n connection</numerusform>
            <numerusform>Running, %n connections</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>连接中断，重连 %n 次均未成功</source>
        <translation>
            <numerusform>Connection lost; %n reconnection attempt failed</numerusform>
            <numerusform>Connection lost; %n reconnection attempts failed</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>等 %n 台主机</source>
        <translation>
            <numerusform>and %n more host</numerusform>
            <numerusform>and %n more hosts</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>将停止 %n 个传输批次并保留续传进度。</source>
        <translation>
            <numerusform>%n transfer batch will be stopped; its progress is kept for resuming.</numerusform>
            <numerusform>%n transfer batches will be stopped; their progress is kept for resuming.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>将同时删除经由该主机的 %n 条端口转发。</source>
        <translation>
            <numerusform>%n port forward through this host is deleted as well.</numerusform>
            <numerusform>%n port forwards through this host are deleted as well.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>有 %n 台主机把它用作跳板主机，删除后要重新选择跳板主机才能连接。</source>
        <translation>
            <numerusform>%n host uses it as a jump host and needs a new jump host before it can connect.</numerusform>
            <numerusform>%n hosts use it as a jump host and need a new jump host before they can connect.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>将同时删除其中的 %n 台主机和 %1。</source>
        <translation>
            <numerusform>Its %n host and %1 are deleted as well.</numerusform>
            <numerusform>Its %n hosts and %1 are deleted as well.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n 个子分组</source>
        <translation>
            <numerusform>%n subgroup</numerusform>
            <numerusform>%n subgroups</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>将同时删除其中的 %n 台主机。</source>
        <translation>
            <numerusform>Its %n host is deleted as well.</numerusform>
            <numerusform>Its %n hosts are deleted as well.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>将同时删除其中的 %n 个子分组。</source>
        <translation>
            <numerusform>Its %n subgroup is deleted as well.</numerusform>
            <numerusform>Its %n subgroups are deleted as well.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>这些主机的 %n 条端口转发会一并删除。</source>
        <translation>
            <numerusform>%n port forward of these hosts is deleted as well.</numerusform>
            <numerusform>%n port forwards of these hosts are deleted as well.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>分组外有 %n 台主机经由这些主机跳转，删除后要重新选择跳板主机才能连接。</source>
        <translation>
            <numerusform>%n host outside the group jumps through these hosts and needs a new jump host before it can connect.</numerusform>
            <numerusform>%n hosts outside the group jump through these hosts and need a new jump host before they can connect.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>本地已有同名项目（%n 字节，修改时间 %1）。覆盖会替换它。</source>
        <translation>
            <numerusform>A local item of the same name exists (%n byte, modified %1). Overwriting replaces it.</numerusform>
            <numerusform>A local item of the same name exists (%n bytes, modified %1). Overwriting replaces it.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>目录层级超过 %n 层，其中的内容未下载</source>
        <translation>
            <numerusform>Folders nested deeper than %n level were not downloaded</numerusform>
            <numerusform>Folders nested deeper than %n levels were not downloaded</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>路径超过 %n 字节，无法下载</source>
        <translation>
            <numerusform>The path is longer than %n byte; cannot download</numerusform>
            <numerusform>The path is longer than %n bytes; cannot download</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>要下载的项目超过 %n 个，已停止：请分批下载较小的目录</source>
        <translation>
            <numerusform>More than %n item to download; stopped: download smaller folders in several goes</numerusform>
            <numerusform>More than %n items to download; stopped: download smaller folders in several goes</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>目录中的条目超过 %n 个，已停止读取</source>
        <translation>
            <numerusform>The folder holds more than %n entry; reading stopped</numerusform>
            <numerusform>The folder holds more than %n entries; reading stopped</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>远程项目已存在（%n 字节，修改时间 %1）。覆盖会替换这个文件或链接。</source>
        <translation>
            <numerusform>The remote item exists (%n byte, modified %1). Overwriting replaces this file or link.</numerusform>
            <numerusform>The remote item exists (%n bytes, modified %1). Overwriting replaces this file or link.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>将在 %n 秒后重连（%1/3）</source>
        <translation>
            <numerusform>Reconnecting in %n second (%1/3)</numerusform>
            <numerusform>Reconnecting in %n seconds (%1/3)</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n 项</source>
        <translation>
            <numerusform>%n match</numerusform>
            <numerusform>%n matches</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n 个远程终端</source>
        <translation>
            <numerusform>%n remote terminal</numerusform>
            <numerusform>%n remote terminals</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n 个 SFTP 标签</source>
        <translation>
            <numerusform>%n SFTP tab</numerusform>
            <numerusform>%n SFTP tabs</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n 个本地终端</source>
        <translation>
            <numerusform>%n local terminal</numerusform>
            <numerusform>%n local terminals</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n 个传输（保留续传进度）</source>
        <translation>
            <numerusform>%n transfer (progress kept for resuming)</numerusform>
            <numerusform>%n transfers (progress kept for resuming)</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n 条端口转发</source>
        <translation>
            <numerusform>%n port forward</numerusform>
            <numerusform>%n port forwards</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>钥匙串里有 %n 条同名条目</source>
        <translation>
            <numerusform>The keyring holds %n entry of the same name</numerusform>
            <numerusform>The keyring holds %n entries of the same name</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>终端尺寸：%n 列，%1</source>
        <translation>
            <numerusform>Terminal size: %n column, %1</numerusform>
            <numerusform>Terminal size: %n columns, %1</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n 行</source>
        <translation>
            <numerusform>%n row</numerusform>
            <numerusform>%n rows</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>有 %n 台主机正在使用此凭据。删除后它们%1，用户名不变。</source>
        <translation>
            <numerusform>%n host uses this credential. Once it is deleted, the host will %1; its user name stays.</numerusform>
            <numerusform>%n hosts use this credential. Once it is deleted, they will %1; their user names stay.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>Quorvex</name>
    <message>
        <source>状态：</source>
        <translation>Status: </translation>
    </message>
    <message>
        <source>安装</source>
        <translation>Install</translation>
    </message>
    <message>
        <source>重新安装</source>
        <translation>Reinstall</translation>
    </message>
    <message>
        <source>更新</source>
        <translation>Update</translation>
    </message>
    <message>
        <source>移除</source>
        <translation>Remove</translation>
    </message>
    <message>
        <source>此系统暂不支持安装 quorvex-cli 命令</source>
        <translation>Installing the quorvex-cli command is not supported on this system yet</translation>
    </message>
    <message>
        <source>正在检查…</source>
        <translation>Checking…</translation>
    </message>
    <message>
        <source>已安装于 %1（重新登录后在新终端中可用）</source>
        <translation>Installed in %1 (available in new terminals after logging in again)</translation>
    </message>
    <message>
        <source>已安装于 </source>
        <translation>Installed in </translation>
    </message>
    <message>
        <source>未安装（%1）</source>
        <translation>Not installed (%1)</translation>
    </message>
    <message>
        <source> 指向 %1，已失效或不是这个 Quorvex</source>
        <translation> points to %1, which is gone or is not this Quorvex</translation>
    </message>
    <message>
        <source> 已被其他程序占用</source>
        <translation> is used by another program</translation>
    </message>
    <message>
        <source> 已被其他程序占用（指向 %1）</source>
        <translation> is used by another program (points to %1)</translation>
    </message>
    <message>
        <source>已安装旧版本（%1）</source>
        <translation>An older version is installed (%1)</translation>
    </message>
    <message>
        <source> 所在的文件夹不在 PATH 中</source>
        <translation>&apos;s folder is not in PATH</translation>
    </message>
    <message>
        <source>找不到 quorvex-cli：它应在 Quorvex 程序旁边（开发时请先构建 quorvex-cli 目标）</source>
        <translation>quorvex-cli cannot be found: it belongs next to the Quorvex program (in development, build the quorvex-cli target first)</translation>
    </message>
    <message>
        <source>（新私钥）</source>
        <translation>(new private key)</translation>
    </message>
    <message>
        <source>密钥还在生成，请稍候</source>
        <translation>The key is still being generated; please wait</translation>
    </message>
    <message>
        <source>留空则每次连接都询问</source>
        <translation>Leave empty to be asked on every connection</translation>
    </message>
    <message>
        <source>留空则不加密</source>
        <translation>Leave empty for no encryption</translation>
    </message>
    <message>
        <source>例如 生产环境 root</source>
        <translation>e.g. production root</translation>
    </message>
    <message>
        <source>粘贴私钥，以 -----BEGIN 开头</source>
        <translation>Paste the private key, starting with -----BEGIN</translation>
    </message>
    <message>
        <source>密码</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>密钥</source>
        <translation>Key</translation>
    </message>
    <message>
        <source>类型</source>
        <translation>Type</translation>
    </message>
    <message>
        <source>名称</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>用户名</source>
        <translation>User name</translation>
    </message>
    <message>
        <source>本地数据库没有打开，这次运行无法保存私钥</source>
        <translation>The local database is not open; private keys cannot be saved in this run</translation>
    </message>
    <message>
        <source>本机文件</source>
        <translation>Local file</translation>
    </message>
    <message>
        <source>粘贴</source>
        <translation>Paste</translation>
    </message>
    <message>
        <source>生成新密钥</source>
        <translation>Generate new key</translation>
    </message>
    <message>
        <source>这把私钥由 Quorvex 保存，删除凭据时会一起删除。</source>
        <translation>This private key is kept by Quorvex and deleted together with the credential.</translation>
    </message>
    <message>
        <source>私钥</source>
        <translation>Private key</translation>
    </message>
    <message>
        <source>只在服务器不支持 Ed25519 时选它（OpenSSH 6.5 以前）。</source>
        <translation>Choose it only when the server does not support Ed25519 (OpenSSH before 6.5).</translation>
    </message>
    <message>
        <source>复制公钥</source>
        <translation>Copy public key</translation>
    </message>
    <message>
        <source>正在生成密钥…</source>
        <translation>Generating the key…</translation>
    </message>
    <message>
        <source>把公钥加到服务器的 ~/.ssh/authorized_keys，就能用这把密钥登录。</source>
        <translation>Add the public key to the server&apos;s ~/.ssh/authorized_keys to log in with this key.</translation>
    </message>
    <message>
        <source>公钥</source>
        <translation>Public key</translation>
    </message>
    <message>
        <source>私钥口令</source>
        <translation>Key passphrase</translation>
    </message>
    <message>
        <source>登录时使用 SSH_AUTH_SOCK 所指的 SSH Agent 中的密钥。</source>
        <translation>Logs in with the keys in the SSH agent that SSH_AUTH_SOCK points to.</translation>
    </message>
    <message>
        <source>保存后，Quorvex 保存的原私钥会被删除。</source>
        <translation>After saving, the original private key kept by Quorvex is deleted.</translation>
    </message>
    <message>
        <source>正在用口令加密私钥…</source>
        <translation>Encrypting the private key with the passphrase…</translation>
    </message>
    <message>
        <source>密码和口令保存在系统钥匙串，不会写入 Quorvex 的数据库。</source>
        <translation>Passwords and passphrases are kept in the system keyring, never in the Quorvex database.</translation>
    </message>
    <message>
        <source>系统钥匙串不可用，这台机器上无法保存密码，每次连接都会询问。</source>
        <translation>The system keyring is not available: passwords cannot be saved on this machine and are asked for on every connection.</translation>
    </message>
    <message>
        <source>无法生成密钥：</source>
        <translation>Cannot generate the key: </translation>
    </message>
    <message>
        <source>无法保存私钥：</source>
        <translation>Cannot save the private key: </translation>
    </message>
    <message>
        <source>无法加密私钥：</source>
        <translation>Cannot encrypt the private key: </translation>
    </message>
    <message>
        <source>私钥未能保存：</source>
        <translation>The private key was not saved: </translation>
    </message>
    <message>
        <source>编辑凭据</source>
        <translation>Edit credential</translation>
    </message>
    <message>
        <source>新建凭据</source>
        <translation>New credential</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>创建</source>
        <translation>Create</translation>
    </message>
    <message>
        <source>搜索凭据</source>
        <translation>Search credentials</translation>
    </message>
    <message>
        <source>新建凭据…</source>
        <translation>New credential…</translation>
    </message>
    <message>
        <source>没有匹配的凭据</source>
        <translation>No matching credentials</translation>
    </message>
    <message>
        <source>还没有凭据</source>
        <translation>No credentials yet</translation>
    </message>
    <message>
        <source>保存一套用户名和密码、私钥或 SSH Agent，让多台主机共用。</source>
        <translation>Save a user name with a password or key, and share it between hosts.</translation>
    </message>
    <message>
        <source>生成密钥…</source>
        <translation>Generate key…</translation>
    </message>
    <message>
        <source>编辑凭据…</source>
        <translation>Edit credential…</translation>
    </message>
    <message>
        <source>删除</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>请输入名称</source>
        <translation>Enter a name</translation>
    </message>
    <message>
        <source>密钥凭据需要选择私钥文件</source>
        <translation>A key credential needs a private key file</translation>
    </message>
    <message numerus="yes">
        <source>换成新私钥后，要把它的公钥加到这些主机上，它们才能再登录。</source>
        <translation>
            <numerusform>After switching to a new private key, add its public key to this host, or it cannot log in again.</numerusform>
            <numerusform>After switching to a new private key, add its public key to these hosts, or they cannot log in again.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>修改用户名、类型或私钥文件后，其中已连接的主机会重新连接。</source>
        <translation>
            <numerusform>After changing the user name, the type or the key file, the connected host among them reconnects.</numerusform>
            <numerusform>After changing the user name, the type or the key file, the connected hosts among them reconnect.</numerusform>
        </translation>
    </message>
    <message>
        <source>本机</source>
        <translation>This machine</translation>
    </message>
    <message>
        <source>SSH 服务器</source>
        <translation>SSH server</translation>
    </message>
    <message>
        <source>隧道入口</source>
        <translation>Tunnel entrance</translation>
    </message>
    <message>
        <source>隧道出口</source>
        <translation>Tunnel exit</translation>
    </message>
    <message>
        <source>代为连接目标</source>
        <translation>Connects onward</translation>
    </message>
    <message>
        <source>目标</source>
        <translation>Target</translation>
    </message>
    <message>
        <source>任意地址</source>
        <translation>Any address</translation>
    </message>
    <message>
        <source>目标服务</source>
        <translation>Target service</translation>
    </message>
    <message>
        <source>由应用指定</source>
        <translation>Set by the app</translation>
    </message>
    <message>
        <source>SSH 隧道</source>
        <translation>SSH tunnel</translation>
    </message>
    <message>
        <source>普通连接</source>
        <translation>Plain connection</translation>
    </message>
    <message>
        <source>在本机连接 %1，就等于从 SSH 服务器连接 %2。</source>
        <translation>Connecting to %1 on this machine is like connecting to %2 from the SSH server.</translation>
    </message>
    <message>
        <source>在 SSH 服务器上连接 %1，就等于从本机连接 %2。</source>
        <translation>Connecting to %1 on the SSH server is like connecting to %2 from this machine.</translation>
    </message>
    <message>
        <source>把应用的 SOCKS5 代理设为 %1，它的连接都从 SSH 服务器发出。</source>
        <translation>Set the application&apos;s SOCKS5 proxy to %1 and its connections leave from the SSH server.</translation>
    </message>
    <message>
        <source>（%1）</source>
        <translation> (%1)</translation>
    </message>
    <message>
        <source>可选，留空显示转发摘要</source>
        <translation>Optional; a summary when empty</translation>
    </message>
    <message>
        <source>请选择主机</source>
        <translation>Choose a host</translation>
    </message>
    <message>
        <source>经由主机</source>
        <translation>Through host</translation>
    </message>
    <message>
        <source>端口</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>启动 Quorvex 时自动开启</source>
        <translation>Start when Quorvex starts</translation>
    </message>
    <message>
        <source>例如 localhost</source>
        <translation>e.g. localhost</translation>
    </message>
    <message>
        <source>例如 db.internal 或 127.0.0.1</source>
        <translation>e.g. db.internal or 127.0.0.1</translation>
    </message>
    <message>
        <source>编辑端口转发</source>
        <translation>Edit port forward</translation>
    </message>
    <message>
        <source>新建端口转发</source>
        <translation>New port forward</translation>
    </message>
    <message>
        <source>搜索端口转发</source>
        <translation>Search port forwards</translation>
    </message>
    <message>
        <source>新建端口转发…</source>
        <translation>New port forward…</translation>
    </message>
    <message>
        <source>没有匹配的端口转发</source>
        <translation>No matching port forwards</translation>
    </message>
    <message>
        <source>还没有端口转发</source>
        <translation>No port forwards yet</translation>
    </message>
    <message>
        <source>把本机的端口和服务器那一侧的网络接起来。</source>
        <translation>Link a local port to the server&apos;s network.</translation>
    </message>
    <message>
        <source>还没有主机</source>
        <translation>No hosts yet</translation>
    </message>
    <message>
        <source>端口转发经由一台主机的 SSH 连接，先新建主机。</source>
        <translation>A port forward runs over a host&apos;s SSH connection; create a host first.</translation>
    </message>
    <message>
        <source>新建主机…</source>
        <translation>New host…</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>启动</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>编辑端口转发…</source>
        <translation>Edit port forward…</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>例如 生产</source>
        <translation>e.g. Production</translation>
    </message>
    <message>
        <source>（顶层）</source>
        <translation>(top level)</translation>
    </message>
    <message>
        <source>上级分组</source>
        <translation>Parent group</translation>
    </message>
    <message>
        <source>请输入分组名称</source>
        <translation>Enter a group name</translation>
    </message>
    <message>
        <source>同一层级下已有同名分组</source>
        <translation>A group of the same name exists at this level</translation>
    </message>
    <message>
        <source>无法把分组移动到它自己的下级</source>
        <translation>A group cannot move into its own subgroup</translation>
    </message>
    <message>
        <source>重命名分组</source>
        <translation>Rename group</translation>
    </message>
    <message>
        <source>新建分组</source>
        <translation>New group</translation>
    </message>
    <message>
        <source>例如 web-01</source>
        <translation>e.g. web-01</translation>
    </message>
    <message>
        <source>主机名或 IP 地址</source>
        <translation>Host name or IP address</translation>
    </message>
    <message>
        <source>请选择凭据</source>
        <translation>Choose a credential</translation>
    </message>
    <message>
        <source>（无分组）</source>
        <translation>(no group)</translation>
    </message>
    <message>
        <source>HTTP 代理</source>
        <translation>HTTP proxy</translation>
    </message>
    <message>
        <source>SOCKS5 代理</source>
        <translation>SOCKS5 proxy</translation>
    </message>
    <message>
        <source>例如 127.0.0.1</source>
        <translation>e.g. 127.0.0.1</translation>
    </message>
    <message>
        <source>可选</source>
        <translation>Optional</translation>
    </message>
    <message>
        <source>地址</source>
        <translation>Address</translation>
    </message>
    <message>
        <source>使用凭据</source>
        <translation>Use credential</translation>
    </message>
    <message>
        <source>无密码</source>
        <translation>No password</translation>
    </message>
    <message>
        <source>依次尝试服务器免认证、SSH Agent 和 ~/.ssh 中的默认私钥。</source>
        <translation>Tries the server&apos;s no-authentication login, the SSH agent and the default private keys in ~/.ssh, in that order.</translation>
    </message>
    <message>
        <source>认证方式</source>
        <translation>Authentication</translation>
    </message>
    <message>
        <source>凭据</source>
        <translation>Credentials</translation>
    </message>
    <message>
        <source>分组</source>
        <translation>Group</translation>
    </message>
    <message>
        <source>备注</source>
        <translation>Notes</translation>
    </message>
    <message>
        <source>保存后连接设置将立即生效并重连。</source>
        <translation>Connection changes take effect on saving and the host reconnects.</translation>
    </message>
    <message>
        <source>直接连接</source>
        <translation>Direct</translation>
    </message>
    <message>
        <source>SSH 跳板</source>
        <translation>SSH jump</translation>
    </message>
    <message>
        <source>代理连接</source>
        <translation>Proxy</translation>
    </message>
    <message>
        <source>连接方式</source>
        <translation>Connection</translation>
    </message>
    <message>
        <source>搜索主机</source>
        <translation>Search hosts</translation>
    </message>
    <message>
        <source>没有匹配的主机</source>
        <translation>No matching hosts</translation>
    </message>
    <message>
        <source>依次经过跳板主机连接到当前主机，可添加多台。</source>
        <translation>Connects to this host through the jump hosts in order; you can add several.</translation>
    </message>
    <message>
        <source>代理类型</source>
        <translation>Proxy type</translation>
    </message>
    <message>
        <source>代理地址</source>
        <translation>Proxy address</translation>
    </message>
    <message>
        <source>目标地址由代理服务器解析；代理不需要认证时，用户名和密码留空。</source>
        <translation>The proxy server resolves the target address; leave the user name and password empty when the proxy needs no authentication.</translation>
    </message>
    <message>
        <source>还没有凭据，可在侧栏的「凭据」中新建</source>
        <translation>No credentials yet; create one under “Credentials” in the sidebar</translation>
    </message>
    <message>
        <source>密码保存在系统钥匙串，不会写入 Quorvex 的数据库。</source>
        <translation>The password is kept in the system keyring, never in the Quorvex database.</translation>
    </message>
    <message>
        <source>未能从系统钥匙串读取已保存的密码，保存时会保留原密码。</source>
        <translation>The saved password could not be read from the system keyring; saving keeps the old password.</translation>
    </message>
    <message>
        <source>未能从系统钥匙串读取已保存的代理密码，保存时会保留原密码。</source>
        <translation>The saved proxy password could not be read from the system keyring; saving keeps the old password.</translation>
    </message>
    <message>
        <source>已删除的主机</source>
        <translation>Deleted host</translation>
    </message>
    <message>
        <source>当前主机</source>
        <translation>This host</translation>
    </message>
    <message>
        <source>添加跳板主机</source>
        <translation>Add jump host</translation>
    </message>
    <message>
        <source>还没有其他主机可做跳板</source>
        <translation>No other hosts to jump through yet</translation>
    </message>
    <message>
        <source>其他主机都已添加</source>
        <translation>All other hosts are added</translation>
    </message>
    <message>
        <source>请添加跳板主机</source>
        <translation>Add a jump host</translation>
    </message>
    <message>
        <source>请移除已删除的跳板主机</source>
        <translation>Remove the deleted jump hosts</translation>
    </message>
    <message>
        <source>请输入代理地址</source>
        <translation>Enter the proxy address</translation>
    </message>
    <message>
        <source>代理端口必须是 1 到 65535 之间的数字</source>
        <translation>The proxy port must be a number from 1 to 65535</translation>
    </message>
    <message>
        <source>填写代理密码时请同时填写用户名</source>
        <translation>Enter a user name together with the proxy password</translation>
    </message>
    <message>
        <source>连接失败</source>
        <translation>Connection failed</translation>
    </message>
    <message>
        <source>请输入用户名</source>
        <translation>Enter a user name</translation>
    </message>
    <message>
        <source>首次连接此主机</source>
        <translation>First connection to this host</translation>
    </message>
    <message>
        <source>信任并继续</source>
        <translation>Trust and continue</translation>
    </message>
    <message>
        <source>连接成功</source>
        <translation>Connection succeeded</translation>
    </message>
    <message>
        <source>测试连接</source>
        <translation>Test connection</translation>
    </message>
    <message>
        <source>编辑主机</source>
        <translation>Edit host</translation>
    </message>
    <message>
        <source>新建主机</source>
        <translation>New host</translation>
    </message>
    <message>
        <source>选择 OpenSSH 私钥文件</source>
        <translation>Choose an OpenSSH private key file</translation>
    </message>
    <message>
        <source>选择 SSH 私钥</source>
        <translation>Choose an SSH private key</translation>
    </message>
    <message>
        <source>选择…</source>
        <translation>Choose…</translation>
    </message>
    <message>
        <source>显示</source>
        <translation>Show</translation>
    </message>
    <message>
        <source>当前版本</source>
        <translation>Current version</translation>
    </message>
    <message>
        <source>安装到 Agent Skills 标准目录，供支持该目录的 Agent 使用。</source>
        <translation>Installs into the standard Agent Skills folder, for agents that read it.</translation>
    </message>
    <message>
        <source>中文预览：你好，世界！</source>
        <translation>CJK preview: 你好，世界！</translation>
    </message>
    <message>
        <source>重启并安装…</source>
        <translation>Restart and install…</translation>
    </message>
    <message>
        <source>前往下载页</source>
        <translation>Go to the download page</translation>
    </message>
    <message>
        <source>重试下载</source>
        <translation>Retry download</translation>
    </message>
    <message>
        <source>下载更新</source>
        <translation>Download update</translation>
    </message>
    <message>
        <source>检查更新</source>
        <translation>Check for updates</translation>
    </message>
    <message>
        <source>通用 Agent</source>
        <translation>General agent</translation>
    </message>
    <message>
        <source>此系统暂不支持安装</source>
        <translation>Not supported on this system yet</translation>
    </message>
    <message>
        <source>（默认）</source>
        <translation> (default)</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>外观</source>
        <translation>Appearance</translation>
    </message>
    <message>
        <source>常规</source>
        <translation>General</translation>
    </message>
    <message>
        <source>界面语言</source>
        <translation>Language</translation>
    </message>
    <message>
        <source>应用外观</source>
        <translation>Theme</translation>
    </message>
    <message>
        <source>终端</source>
        <translation>Terminal</translation>
    </message>
    <message>
        <source>字体配置</source>
        <translation>Font</translation>
    </message>
    <message>
        <source>字体</source>
        <translation>Font family</translation>
    </message>
    <message>
        <source>只列出等宽字体。</source>
        <translation>Lists monospaced fonts only.</translation>
    </message>
    <message>
        <source>字号</source>
        <translation>Font size</translation>
    </message>
    <message>
        <source>以像素计。</source>
        <translation>In pixels.</translation>
    </message>
    <message>
        <source>行高</source>
        <translation>Line height</translation>
    </message>
    <message>
        <source>字号的倍数。</source>
        <translation>A multiple of the font size.</translation>
    </message>
    <message>
        <source>预览</source>
        <translation>Preview</translation>
    </message>
    <message>
        <source>检查状态</source>
        <translation>Check status</translation>
    </message>
    <message>
        <source>复制 skills</source>
        <translation>Copy skill</translation>
    </message>
    <message>
        <source>外部 CLI</source>
        <translation>External CLI</translation>
    </message>
    <message>
        <source>访问控制</source>
        <translation>Access control</translation>
    </message>
    <message>
        <source>启用外部 CLI</source>
        <translation>Enable external CLI</translation>
    </message>
    <message>
        <source>CLI 二进制</source>
        <translation>CLI binary</translation>
    </message>
    <message>
        <source>命令</source>
        <translation>Command</translation>
    </message>
    <message>
        <source>检查</source>
        <translation>Check</translation>
    </message>
    <message>
        <source>复制</source>
        <translation>Copy</translation>
    </message>
    <message>
        <source>关于</source>
        <translation>About</translation>
    </message>
    <message>
        <source>应用更新</source>
        <translation>App updates</translation>
    </message>
    <message>
        <source>升级</source>
        <translation>Upgrade</translation>
    </message>
    <message>
        <source>版本</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>下载</source>
        <translation>Download</translation>
    </message>
    <message>
        <source>更新渠道</source>
        <translation>Update channel</translation>
    </message>
    <message>
        <source>稳定版适合日常使用，Beta 可提前接收测试版本。</source>
        <translation>Stable suits everyday use; Beta brings test versions early.</translation>
    </message>
    <message>
        <source>自动升级</source>
        <translation>Automatic updates</translation>
    </message>
    <message>
        <source>检测到新版本后自动下载，下载完成后点击「重启并安装」完成更新。</source>
        <translation>Downloads a new version as soon as it is found; click “Restart and install” to finish the update.</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>标签名称</source>
        <translation>Tab name</translation>
    </message>
    <message>
        <source>留空则使用「%1」。</source>
        <translation>Leave empty to use “%1”.</translation>
    </message>
    <message>
        <source>重命名标签</source>
        <translation>Rename tab</translation>
    </message>
    <message>
        <source>搜索…</source>
        <translation>Search…</translation>
    </message>
    <message>
        <source>搜索设置</source>
        <translation>Search settings</translation>
    </message>
    <message>
        <source>恢复默认</source>
        <translation>Restore defaults</translation>
    </message>
    <message>
        <source>超时</source>
        <translation>Timed out</translation>
    </message>
    <message>
        <source>%1（%2）</source>
        <translation>%1 (%2)</translation>
    </message>
    <message>
        <source>复制 IP 地址</source>
        <translation>Copy IP address</translation>
    </message>
    <message>
        <source>复制主机名</source>
        <translation>Copy host name</translation>
    </message>
    <message>
        <source>重命名标签…</source>
        <translation>Rename tab…</translation>
    </message>
    <message>
        <source>在新标签页中连接</source>
        <translation>Connect in a new tab</translation>
    </message>
    <message>
        <source>打开 SFTP</source>
        <translation>Open SFTP</translation>
    </message>
    <message>
        <source>重新连接</source>
        <translation>Reconnect</translation>
    </message>
    <message>
        <source>编辑主机…</source>
        <translation>Edit host…</translation>
    </message>
    <message>
        <source>重新启动</source>
        <translation>Restart</translation>
    </message>
    <message>
        <source>关闭左侧</source>
        <translation>Close tabs to the left</translation>
    </message>
    <message>
        <source>关闭右侧</source>
        <translation>Close tabs to the right</translation>
    </message>
    <message>
        <source>关闭其他</source>
        <translation>Close other tabs</translation>
    </message>
    <message>
        <source>关闭全部</source>
        <translation>Close all tabs</translation>
    </message>
    <message>
        <source>已退出（%1，退出码 %2）</source>
        <translation>Exited (%1, exit code %2)</translation>
    </message>
    <message>
        <source>已退出（退出码 %1）</source>
        <translation>Exited (exit code %1)</translation>
    </message>
    <message>
        <source>启动失败：</source>
        <translation>Failed to start: </translation>
    </message>
    <message>
        <source>本地终端 %1</source>
        <translation>Local terminal %1</translation>
    </message>
    <message>
        <source>断开连接</source>
        <translation>Disconnect</translation>
    </message>
    <message>
        <source>打开 SFTP 文件浏览</source>
        <translation>Open SFTP file browser</translation>
    </message>
    <message>
        <source>查找</source>
        <translation>Find</translation>
    </message>
    <message>
        <source>上一项（⇧↩）</source>
        <translation>Previous (⇧↩)</translation>
    </message>
    <message>
        <source>下一项（↩）</source>
        <translation>Next (↩)</translation>
    </message>
    <message>
        <source>关闭（Esc）</source>
        <translation>Close (Esc)</translation>
    </message>
    <message>
        <source>查找…</source>
        <translation>Find…</translation>
    </message>
    <message>
        <source>清屏</source>
        <translation>Clear screen</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>信任并连接</source>
        <translation>Trust and connect</translation>
    </message>
    <message>
        <source>服务器主机密钥已变更</source>
        <translation>The server&apos;s host key has changed</translation>
    </message>
    <message>
        <source>继续</source>
        <translation>Continue</translation>
    </message>
    <message>
        <source>全部标签</source>
        <translation>All tabs</translation>
    </message>
    <message>
        <source>标签菜单</source>
        <translation>Tab menu</translation>
    </message>
    <message>
        <source>最大化（Shift+Esc）</source>
        <translation>Maximize (Shift+Esc)</translation>
    </message>
    <message>
        <source>还原（Shift+Esc）</source>
        <translation>Restore (Shift+Esc)</translation>
    </message>
    <message>
        <source>无法安装 quorvex-cli 命令</source>
        <translation>Cannot install the quorvex-cli command</translation>
    </message>
    <message>
        <source>无法移除 quorvex-cli 命令</source>
        <translation>Cannot remove the quorvex-cli command</translation>
    </message>
    <message>
        <source>无法安装 skill</source>
        <translation>Cannot install the skill</translation>
    </message>
    <message>
        <source>无法移除 skill</source>
        <translation>Cannot remove the skill</translation>
    </message>
    <message>
        <source>已复制 quorvex skill</source>
        <translation>quorvex skill copied</translation>
    </message>
    <message>
        <source>上传</source>
        <translation>Upload</translation>
    </message>
    <message>
        <source>端口转发经由一台主机的 SSH 连接，请先新建主机。</source>
        <translation>A port forward runs over a host&apos;s SSH connection; create a host first.</translation>
    </message>
    <message>
        <source>端口转发“%1”已停止</source>
        <translation>Port forward “%1” stopped</translation>
    </message>
    <message>
        <source>已连接</source>
        <translation>Connected</translation>
    </message>
    <message>
        <source>最近连接</source>
        <translation>Recent connections</translation>
    </message>
    <message>
        <source>双击主机连接，或新建一台主机</source>
        <translation>Double-click a host to connect, or create a new host</translation>
    </message>
    <message>
        <source>还没有连接过的主机</source>
        <translation>No hosts connected yet</translation>
    </message>
    <message>
        <source>打开设置（Ctrl+,）</source>
        <translation>Open settings (Ctrl+,)</translation>
    </message>
    <message>
        <source>主机</source>
        <translation>Hosts</translation>
    </message>
    <message>
        <source>端口转发</source>
        <translation>Port forwards</translation>
    </message>
    <message>
        <source>本地终端</source>
        <translation>Local terminal</translation>
    </message>
    <message>
        <source>新建本地终端（Ctrl+T）</source>
        <translation>New local terminal (Ctrl+T)</translation>
    </message>
    <message>
        <source>端口转发，%1 条运行中</source>
        <translation>Port forwards, %1 running</translation>
    </message>
    <message>
        <source>隐藏侧栏</source>
        <translation>Hide sidebar</translation>
    </message>
    <message>
        <source>显示侧栏</source>
        <translation>Show sidebar</translation>
    </message>
    <message>
        <source>切换为浅色</source>
        <translation>Switch to light</translation>
    </message>
    <message>
        <source>切换为深色</source>
        <translation>Switch to dark</translation>
    </message>
    <message>
        <source>编码 UTF-8</source>
        <translation>Encoding UTF-8</translation>
    </message>
    <message>
        <source>终端 xterm-256color</source>
        <translation>Terminal xterm-256color</translation>
    </message>
    <message>
        <source>
%1 %2 → %3（%4）</source>
        <translation>
%1 %2 → %3 (%4)</translation>
    </message>
    <message>
        <source>
……另有 %1 个</source>
        <translation>
…and %1 more</translation>
    </message>
    <message>
        <source>有未完成的传输</source>
        <translation>Unfinished transfers</translation>
    </message>
    <message>
        <source>Quorvex 已更新到 %1。</source>
        <translation>Quorvex is updated to %1.</translation>
    </message>
    <message>
        <source>没有装上 %1，Quorvex 仍是 %2。可以到官网下载安装。</source>
        <translation>%1 was not installed; Quorvex is still %2. You can download and install it from the website.</translation>
    </message>
    <message>
        <source>更新完成</source>
        <translation>Update finished</translation>
    </message>
    <message>
        <source>更新没有完成</source>
        <translation>Update not finished</translation>
    </message>
    <message>
        <source>外部 CLI 无法启动</source>
        <translation>The external CLI cannot start</translation>
    </message>
    <message>
        <source>已复制 ID %1</source>
        <translation>Copied ID %1</translation>
    </message>
    <message>
        <source>已复制 %1</source>
        <translation>Copied %1</translation>
    </message>
    <message>
        <source>已随 Quorvex 安装于 %1，已在 PATH 中，无需再复制</source>
        <translation>Shipped with Quorvex in %1, which is already in PATH; no need to copy it</translation>
    </message>
    <message>
        <source>在本机访问服务器那边的服务</source>
        <translation>Reach the server&apos;s side</translation>
    </message>
    <message>
        <source>本机监听地址</source>
        <translation>Local listen address</translation>
    </message>
    <message>
        <source>目标地址（从服务器访问）</source>
        <translation>Target (from the server)</translation>
    </message>
    <message>
        <source>常见用途：用本机的客户端连接只对服务器开放的数据库或内网后台。</source>
        <translation>Typical use: connect a local client to a database or an internal admin page that only the server can reach.</translation>
    </message>
    <message>
        <source>让服务器那边访问本机的服务</source>
        <translation>Let the server reach you</translation>
    </message>
    <message>
        <source>服务器监听地址</source>
        <translation>Server listen address</translation>
    </message>
    <message>
        <source>目标地址（从本机访问）</source>
        <translation>Target (from this machine)</translation>
    </message>
    <message>
        <source>常见用途：把本机正在开发的服务给服务器那边访问，或接收 Webhook。</source>
        <translation>Typical use: show a service you are developing on this machine to the server&apos;s side, or receive webhooks.</translation>
    </message>
    <message>
        <source>把服务器当作 SOCKS 代理</source>
        <translation>Server as SOCKS proxy</translation>
    </message>
    <message>
        <source>本机监听地址（SOCKS 代理）</source>
        <translation>Local SOCKS address</translation>
    </message>
    <message>
        <source>常见用途：让浏览器经由服务器上网，不必为每个地址单独建转发。</source>
        <translation>Typical use: let a browser go online through the server, without a forward for each address.</translation>
    </message>
    <message>
        <source>跟随系统</source>
        <translation>Follow system</translation>
    </message>
    <message>
        <source>简体中文</source>
        <translation>简体中文</translation>
    </message>
    <message>
        <source>深色</source>
        <translation>Dark</translation>
    </message>
    <message>
        <source>浅色</source>
        <translation>Light</translation>
    </message>
    <message>
        <source>稳定版</source>
        <translation>Stable</translation>
    </message>
    <message>
        <source>切换后立即生效。服务器发来的文字（如终端输出）和切换前已显示的错误与提示不随之切换。</source>
        <translation>Takes effect at once. Text from servers (such as terminal output) and errors or notices already shown stay as they are.</translation>
    </message>
    <message>
        <source>开启后，本机当前用户下的程序（如 AI Agent）可以通过 quorvex-cli 命令，在已保存的主机上执行命令、传输文件，无需知道密码。</source>
        <translation>When on, programs of the current user on this machine (such as AI agents) can use the quorvex-cli command to run commands and transfer files on saved hosts without knowing the passwords.</translation>
    </message>
    <message>
        <source>把 quorvex-cli 命令加入当前用户的 PATH，方便在终端和 Agent 中直接调用。重新打开的终端和 Agent 才能找到它。</source>
        <translation>Adds the quorvex-cli command to the current user&apos;s PATH, so terminals and agents can call it directly. Terminals and agents find it once they are reopened.</translation>
    </message>
    <message>
        <source>安装 quorvex skill，让外部 Agent 在连接服务器、执行远程命令和传输文件时使用 quorvex CLI。可安装到通用目录或指定 Agent 的专用目录。</source>
        <translation>Installs the quorvex skill, so that external agents use the quorvex CLI to connect to servers, run remote commands and transfer files. It can go to the general folder or to one agent&apos;s own folder.</translation>
    </message>
    <message>
        <source>停止下载并关闭？</source>
        <translation>Stop the download and close?</translation>
    </message>
    <message>
        <source>下载进度会保留，下次选择相同来源和目标目录时可以继续下载。</source>
        <translation>The download progress is kept: choose the same sources and target folder next time to continue the download.</translation>
    </message>
    <message>
        <source>停止下载并关闭</source>
        <translation>Stop download and close</translation>
    </message>
    <message>
        <source>继续下载</source>
        <translation>Keep downloading</translation>
    </message>
    <message>
        <source>停止上传并关闭？</source>
        <translation>Stop the upload and close?</translation>
    </message>
    <message>
        <source>上传进度会保留，下次选择相同来源和目标目录时可以继续上传。</source>
        <translation>The upload progress is kept: choose the same sources and target folder next time to continue the upload.</translation>
    </message>
    <message>
        <source>停止上传并关闭</source>
        <translation>Stop upload and close</translation>
    </message>
    <message>
        <source>继续上传</source>
        <translation>Keep uploading</translation>
    </message>
    <message>
        <source>结束程序并退出？</source>
        <translation>End the programs and quit?</translation>
    </message>
    <message>
        <source>结束程序并退出？</source>
        <comment>one program</comment>
        <translation>End the program and quit?</translation>
    </message>
    <message>
        <source>%1中有程序正在运行。退出会结束它，其中未保存的内容会丢失。</source>
        <translation>A program is running in %1. Quitting ends it, and what it has not saved is lost.</translation>
    </message>
    <message>
        <source>%1中有程序正在运行。退出会结束这些程序，其中未保存的内容会丢失。</source>
        <translation>Programs are running in %1. Quitting ends them, and what they have not saved is lost.</translation>
    </message>
    <message>
        <source>结束程序并退出</source>
        <translation>End programs and quit</translation>
    </message>
    <message>
        <source>结束程序并退出</source>
        <comment>one program</comment>
        <translation>End program and quit</translation>
    </message>
    <message>
        <source>「%1」</source>
        <translation>“%1”</translation>
    </message>
    <message>
        <source>、</source>
        <translation>, </translation>
    </message>
    <message>
        <source>连接</source>
        <translation>Connect</translation>
    </message>
    <message>
        <source>复制 ID</source>
        <translation>Copy ID</translation>
    </message>
    <message>
        <source>连接组内主机</source>
        <translation>Connect hosts in group</translation>
    </message>
    <message>
        <source>新建子分组…</source>
        <translation>New subgroup…</translation>
    </message>
    <message>
        <source>展开全部分组</source>
        <translation>Expand all groups</translation>
    </message>
    <message>
        <source>折叠全部分组</source>
        <translation>Collapse all groups</translation>
    </message>
    <message>
        <source>重命名分组…</source>
        <translation>Rename group…</translation>
    </message>
    <message>
        <source>删除分组</source>
        <translation>Delete group</translation>
    </message>
    <message>
        <source>新建分组…</source>
        <translation>New group…</translation>
    </message>
    <message>
        <source>未探测到系统</source>
        <translation>System not detected</translation>
    </message>
    <message>
        <source>知道了</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>打开目录/书签…</source>
        <translation>Open folder or bookmark…</translation>
    </message>
    <message>
        <source>上级目录</source>
        <translation>Parent folder</translation>
    </message>
    <message>
        <source>根目录</source>
        <translation>Root folder</translation>
    </message>
    <message>
        <source>主目录</source>
        <translation>Home</translation>
    </message>
    <message>
        <source>刷新</source>
        <translation>Refresh</translation>
    </message>
    <message>
        <source>后退</source>
        <translation>Back</translation>
    </message>
    <message>
        <source>前进</source>
        <translation>Forward</translation>
    </message>
    <message>
        <source>下载所选项目</source>
        <translation>Download the selected items</translation>
    </message>
    <message>
        <source>上传所选项目</source>
        <translation>Upload the selected items</translation>
    </message>
    <message>
        <source>重命名…</source>
        <translation>Rename…</translation>
    </message>
    <message>
        <source>属性…</source>
        <translation>Properties…</translation>
    </message>
    <message>
        <source>远程目录</source>
        <translation>Remote folder</translation>
    </message>
    <message>
        <source>本地目录</source>
        <translation>Local folder</translation>
    </message>
    <message>
        <source>下载…</source>
        <translation>Download…</translation>
    </message>
    <message>
        <source>上传…</source>
        <translation>Upload…</translation>
    </message>
    <message>
        <source>新建</source>
        <translation>New</translation>
    </message>
    <message>
        <source>浏览…</source>
        <translation>Browse…</translation>
    </message>
    <message>
        <source>添加</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>上移</source>
        <translation>Move up</translation>
    </message>
    <message>
        <source>下移</source>
        <translation>Move down</translation>
    </message>
    <message>
        <source>请输入要打开的目录</source>
        <translation>Enter the folder to open</translation>
    </message>
    <message>
        <source>暂无书签</source>
        <translation>No bookmarks yet</translation>
    </message>
    <message>
        <source>选择要打开的目录</source>
        <translation>Choose the folder to open</translation>
    </message>
    <message>
        <source>打开目录</source>
        <translation>Open folder</translation>
    </message>
    <message>
        <source>打开</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>文件大小显示为</source>
        <translation>Show file sizes as</translation>
    </message>
    <message>
        <source>字节</source>
        <translation>Bytes</translation>
    </message>
    <message>
        <source>千字节（KB）</source>
        <translation>Kilobytes (KB)</translation>
    </message>
    <message>
        <source>简短格式（B、KB、MB、GB）</source>
        <translation>Short (B, KB, MB, GB)</translation>
    </message>
    <message>
        <source>前往</source>
        <translation>Go to</translation>
    </message>
    <message>
        <source>添加路径到书签</source>
        <translation>Bookmark this path</translation>
    </message>
    <message>
        <source>文件夹…</source>
        <translation>Folder…</translation>
    </message>
    <message>
        <source>文件…</source>
        <translation>File…</translation>
    </message>
    <message>
        <source>从书签中移除路径</source>
        <translation>Remove this path from bookmarks</translation>
    </message>
    <message>
        <source>选择文件上传…</source>
        <translation>Choose files to upload…</translation>
    </message>
    <message>
        <source>复制路径</source>
        <translation>Copy path</translation>
    </message>
    <message>
        <source>选择要上传的文件或目录</source>
        <translation>Choose files or folders to upload</translation>
    </message>
    <message>
        <source>位置</source>
        <comment>where an item is</comment>
        <translation>Location</translation>
    </message>
    <message>
        <source>大小</source>
        <translation>Size</translation>
    </message>
    <message>
        <source>修改时间</source>
        <translation>Modified</translation>
    </message>
    <message>
        <source>所有者</source>
        <translation>Owner</translation>
    </message>
    <message>
        <source>组</source>
        <translation>Group</translation>
    </message>
    <message>
        <source>其他</source>
        <translation>Others</translation>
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
        <source>执行</source>
        <translation>Execute</translation>
    </message>
    <message>
        <source>八进制</source>
        <translation>Octal</translation>
    </message>
    <message>
        <source>部分项目权限不同，未改动的位保持原样。</source>
        <translation>Some items have different permissions; bits you do not change stay as they are.</translation>
    </message>
    <message>
        <source>同时应用到其中的文件和子目录</source>
        <translation>Also apply to the files and subfolders inside</translation>
    </message>
    <message>
        <source>为目录添加执行权限（X）</source>
        <translation>Add execute permission to folders (X)</translation>
    </message>
    <message>
        <source>应用</source>
        <translation>Apply</translation>
    </message>
    <message>
        <source>传输队列</source>
        <translation>Transfer queue</translation>
    </message>
    <message>
        <source>传输队列 (%1)</source>
        <translation>Transfer queue (%1)</translation>
    </message>
    <message>
        <source>操作</source>
        <translation>Actions</translation>
    </message>
    <message>
        <source>来源</source>
        <translation>Source</translation>
    </message>
    <message>
        <source>已传输</source>
        <translation>Transferred</translation>
    </message>
    <message>
        <source>时间</source>
        <translation>Time left</translation>
    </message>
    <message>
        <source>速度</source>
        <translation>Speed</translation>
    </message>
    <message>
        <source>进度</source>
        <translation>Progress</translation>
    </message>
    <message>
        <source>还没有下载完的项目，每完成一项会列在这里</source>
        <translation>No items downloaded yet; each one is listed here when it finishes</translation>
    </message>
    <message>
        <source>还没有上传完的项目，每完成一项会列在这里</source>
        <translation>No items uploaded yet; each one is listed here when it finishes</translation>
    </message>
    <message>
        <source>收起逐项结果</source>
        <translation>Hide item results</translation>
    </message>
    <message>
        <source>展开逐项结果</source>
        <translation>Show item results</translation>
    </message>
    <message>
        <source>完成 %1</source>
        <translation>Done: %1</translation>
    </message>
    <message>
        <source>已跳过 %1</source>
        <translation>Skipped: %1</translation>
    </message>
    <message>
        <source>失败 %1</source>
        <translation>Failed: %1</translation>
    </message>
    <message>
        <source>移出队列</source>
        <translation>Remove</translation>
    </message>
    <message>
        <source>丢弃续传进度</source>
        <translation>Discard progress</translation>
    </message>
    <message>
        <source>清除已完成</source>
        <translation>Clear finished</translation>
    </message>
    <message>
        <source>位于 %1</source>
        <translation>In %1</translation>
    </message>
    <message>
        <source>当前有传输在进行，这一批会排在传输队列里，轮到时自动开始。</source>
        <translation>A transfer is in progress: this batch waits in the transfer queue and starts by itself when its turn comes.</translation>
    </message>
    <message>
        <source>下载到</source>
        <translation>Download to</translation>
    </message>
    <message>
        <source>目标目录</source>
        <translation>Target folder</translation>
    </message>
    <message>
        <source>选择下载到的目录</source>
        <translation>Choose the folder to download to</translation>
    </message>
    <message>
        <source>上传文件</source>
        <translation>Upload files</translation>
    </message>
    <message>
        <source>同名文件已存在</source>
        <translation>A file with this name exists</translation>
    </message>
    <message>
        <source>覆盖</source>
        <translation>Overwrite</translation>
    </message>
    <message>
        <source>发现未完成的下载</source>
        <translation>Unfinished download found</translation>
    </message>
    <message>
        <source>发现未完成的上传</source>
        <translation>Unfinished upload found</translation>
    </message>
    <message>
        <source>无法继续此文件</source>
        <translation>Cannot resume this file</translation>
    </message>
    <message>
        <source>重新下载</source>
        <translation>Download again</translation>
    </message>
    <message>
        <source>重新上传</source>
        <translation>Upload again</translation>
    </message>
    <message>
        <source>无法下载此项目</source>
        <translation>Cannot download this item</translation>
    </message>
    <message>
        <source>无法上传此项目</source>
        <translation>Cannot upload this item</translation>
    </message>
    <message>
        <source>重试</source>
        <translation>Retry</translation>
    </message>
    <message>
        <source>应用于本批剩余冲突</source>
        <translation>Do this for the remaining conflicts in this batch</translation>
    </message>
    <message>
        <source>取消下载</source>
        <translation>Cancel download</translation>
    </message>
    <message>
        <source>取消上传</source>
        <translation>Cancel upload</translation>
    </message>
    <message>
        <source>跳过</source>
        <translation>Skip</translation>
    </message>
    <message>
        <source>监听 %1</source>
        <translation>Listens on %1</translation>
    </message>
    <message>
        <source>%1 %2 px，行高 %3</source>
        <translation>%1 %2 px, line height %3</translation>
    </message>
    <message>
        <source>%1 的终端</source>
        <translation>Terminal on %1</translation>
    </message>
    <message>
        <source>继续</source>
        <comment>resume a transfer</comment>
        <translation>Resume</translation>
    </message>
    <message>
        <source>复制</source>
        <comment>duplicate a host</comment>
        <translation>Duplicate</translation>
    </message>
    <message numerus="yes">
        <source>%n 台主机</source>
        <translation>
            <numerusform>%n host</numerusform>
            <numerusform>%n hosts</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>有 %n 台主机使用此凭据。</source>
        <translation>
            <numerusform>%n host uses this credential.</numerusform>
            <numerusform>%n hosts use this credential.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>上传 %n 个项目</source>
        <translation>
            <numerusform>Upload %n item</numerusform>
            <numerusform>Upload %n items</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>下载 %n 个项目</source>
        <translation>
            <numerusform>Download %n item</numerusform>
            <numerusform>Download %n items</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>上次退出时有 %n 个文件没有传完，进度已保留。在对应主机的 SFTP 标签页中把相同的来源再传到相同的位置，即可从中断处继续：</source>
        <translation>
            <numerusform>%n file was not finished when Quorvex last quit; its progress is kept. To continue where it stopped, transfer the same source to the same place again in the host&apos;s SFTP tab:</numerusform>
            <numerusform>%n files were not finished when Quorvex last quit; their progress is kept. To continue where they stopped, transfer the same sources to the same place again in the host&apos;s SFTP tab:</numerusform>
        </translation>
    </message>
    <message>
        <source>算法</source>
        <comment>the label of the key algorithm choice</comment>
        <translation>Algorithm</translation>
    </message>
</context>
</TS>
