# Tezgaro POS: LAN erişimi için Windows Güvenlik Duvarı denetimi ve kuralı.
#
# Kipler ve çıkış kodları:
#   -Mode check  programa yerel ağdan gelen bağlantıların durumunu denetler:
#                0 = OK, 2 = BLOCKED, 3 = MANAGED, 4 = başka her durum (UNKNOWN, hata).
#   -Mode allow  programın her adrese açık gelen engelleme kurallarını ve eski "Tezgaro POS" kuralını siler,
#                yerel alt ağa açık "Tezgaro POS" izin kuralını ekler: başarıda 0; bir cmdlet hata verirse
#                kural netsh ile yenilenir ve netsh'in çıkış kodu döner. Yönetici hakkı ister.
# -Exe programın tam yoludur.
#
# Kurulum programı bu dosyayı program kopyalanmadan önce bütünüyle çalıştırır. Program ise yalnız işaretli
# Get-LanStatus bölümünü kesip çalıştırır; böylece iki denetim birbirinden ayrılamaz. İşaret satırlarını
# değiştirmeyin.

param(
    [Parameter(Mandatory = $true)]
    [ValidateSet('check', 'allow')]
    [string]$Mode,

    [Parameter(Mandatory = $true)]
    [string]$Exe
)

# >>> Get-LanStatus
# Programa yerel ağdan 5984/TCP üzerinden gelen bağlantıların durumu. Yönetici hakkı gerekmez: güvenlik duvarı
# ilkesi COM ile, grup ilkesi kayıt defterinden okunur (NetSecurity cmdlet'leri standart kullanıcıyı reddeder).
# Tam olarak bir sözcük yazar: OK, BLOCKED, MANAGED ya da UNKNOWN (herhangi bir hata).
# Her adrese açık izin kuralı da yerel alt ağa sınırlı kural kadar yeterlidir.
function Get-LanStatus {
    param([string]$ExePath)
    $ErrorActionPreference = 'Stop'

    # Kuralın parçalarında öneki taşıyan parça yoksa ya da kabul edilen parçalardan biri varsa doğru döner.
    function Test-RulePart {
        param($Parts, [string]$Prefix, [string[]]$Accepted)
        $withPrefix = @($Parts | Where-Object { $_.StartsWith($Prefix, [StringComparison]::OrdinalIgnoreCase) })
        if ($withPrefix.Count -eq 0) { return $true }
        foreach ($part in $Accepted) {
            if ($Parts -contains $part) { return $true }
        }
        return $false
    }

    try {
        $policy = New-Object -ComObject HNetCfg.FwPolicy2

        # Programın yerel gelen kuralları: etkin, uygulama adı açıldığında programın yolu olanlar.
        $localRules = @($policy.Rules | Where-Object {
                $_.Direction -eq 1 -and $_.Enabled -and $_.ApplicationName -and
                [Environment]::ExpandEnvironmentVariables($_.ApplicationName) -eq $ExePath
            })
        $current = $policy.CurrentProfileTypes

        # Grup ilkesi kuralları: "|" ile ayrılmış parçalar; etkin, gelen ve App= parçası programı gösterenler.
        $policyKey = 'HKLM:\SOFTWARE\Policies\Microsoft\WindowsFirewall'
        $groupRules = @()
        $rulesKey = Join-Path $policyKey 'FirewallRules'
        if (Test-Path -Path $rulesKey) {
            $key = Get-Item -Path $rulesKey
            foreach ($name in $key.GetValueNames()) {
                $parts = @(([string]$key.GetValue($name)) -split '\|')
                if ($parts -notcontains 'Active=TRUE' -or $parts -notcontains 'Dir=In') { continue }
                $apps = @($parts | Where-Object { $_ -like 'App=*' } |
                        ForEach-Object { [Environment]::ExpandEnvironmentVariables($_.Substring(4)) })
                if ($apps -contains $ExePath) { $groupRules += [pscustomobject]@{ Parts = $parts } }
            }
        }

        $managed = $false
        $blocked = $false
        $profiles = @(
            [pscustomobject]@{ Bit = 1; Name = 'Domain' },
            [pscustomobject]@{ Bit = 2; Name = 'Private' },
            [pscustomobject]@{ Bit = 4; Name = 'Public' }
        )
        foreach ($fwProfile in $profiles) {
            if (($current -band $fwProfile.Bit) -eq 0 -or -not $policy.FirewallEnabled($fwProfile.Bit)) { continue }

            $merge = $null
            $profileKey = Join-Path $policyKey ($fwProfile.Name + 'Profile')
            if (Test-Path -Path $profileKey) {
                $merge = (Get-Item -Path $profileKey).GetValue('AllowLocalPolicyMerge')
            }

            # Gelen her bağlantı engelleniyorsa hiçbir kural yardım etmez.
            if ($policy.BlockAllInboundTraffic($fwProfile.Bit)) { $managed = $true; continue }

            # Bu profilin grup ilkesi kurallarından yerel ağdan 5984/TCP'yi kapsayanlar.
            $covering = @($groupRules | Where-Object {
                    $profileParts = @($_.Parts | Where-Object { $_ -like 'Profile=*' })
                    $profileParts.Count -eq 0 -or $profileParts -contains ('Profile=' + $fwProfile.Name)
                } | Where-Object {
                    (Test-RulePart $_.Parts 'Protocol=' @('Protocol=6')) -and
                    (Test-RulePart $_.Parts 'LPort=' @('LPort=5984')) -and
                    (Test-RulePart $_.Parts 'RA4=' @('RA4=LocalSubnet', 'RA4=*'))
                })
            if (@($covering | Where-Object { $_.Parts -contains 'Action=Block' }).Count -gt 0) { $managed = $true; continue }
            $groupOpening = @($covering | Where-Object { $_.Parts -contains 'Action=Allow' }).Count -gt 0
            $defaultAllows = $policy.DefaultInboundAction($fwProfile.Bit) -eq 1

            # Yerel kurallar uygulanmıyorsa yalnız varsayılan eylem ve grup ilkesi belirler.
            if ($merge -eq 0 -or $policy.LocalPolicyModifyState -ne 0) {
                if (-not $defaultAllows -and -not $groupOpening) { $managed = $true }
                continue
            }

            $profileRules = @($localRules | Where-Object { ($_.Profiles -band $fwProfile.Bit) -ne 0 })
            # Yalnız her adresi kapsayan engelleme kuralı engeller; belirli adreslere sınırlı olan burada engellemez.
            $blocking = @($profileRules | Where-Object {
                    $_.Action -eq 0 -and (@(([string]$_.RemoteAddresses) -split ',') -contains '*')
                })
            if ($blocking.Count -gt 0) { $blocked = $true; continue }
            if ($defaultAllows -or $groupOpening) { continue }

            $allowing = @($profileRules | Where-Object {
                    $remote = @(([string]$_.RemoteAddresses) -split ',')
                    $ports = @(([string]$_.LocalPorts) -split ',')
                    $_.Action -eq 1 -and ($remote -contains '*' -or $remote -contains 'LocalSubnet') -and
                    ($_.Protocol -eq 6 -or $_.Protocol -eq 256) -and
                    ([string]::IsNullOrEmpty([string]$_.LocalPorts) -or $ports -contains '*' -or $ports -contains '5984')
                })
            if ($allowing.Count -eq 0) { $blocked = $true }
        }

        if ($managed) { Write-Output 'MANAGED' }
        elseif ($blocked) { Write-Output 'BLOCKED' }
        else { Write-Output 'OK' }
    } catch {
        Write-Output 'UNKNOWN'
    }
}
# <<< Get-LanStatus

# Kuralın uzak adres süzgeci Any adresini içeriyorsa doğru döner.
function Test-AnyRemote {
    param($Rule)
    return @((Get-NetFirewallAddressFilter -AssociatedNetFirewallRule $Rule).RemoteAddress) -contains 'Any'
}

# Uygulama süzgeci, ortam değişkenleri açıldığında verilen programı gösteren gelen kurallar.
function Get-AppInboundRules {
    param([string]$ExePath)
    Get-NetFirewallApplicationFilter |
        Where-Object { $_.Program -and [Environment]::ExpandEnvironmentVariables($_.Program) -eq $ExePath } |
        Get-NetFirewallRule |
        Where-Object { $_.Direction -eq 'Inbound' }
}

if ($Mode -eq 'check') {
    switch (Get-LanStatus $Exe) {
        'OK' { exit 0 }
        'BLOCKED' { exit 2 }
        'MANAGED' { exit 3 }
        default { exit 4 }
    }
}

# allow: Windows'un güvenlik duvarı sorusuna verilen ret yanıtıyla yazdığı, her adrese açık engelleme kurallarını
# ve programın eski "Tezgaro POS" kuralını siler (aynı addaki başka kurallara dokunmaz), sonra kuralı ekler.
$ErrorActionPreference = 'Stop'
try {
    Get-AppInboundRules $Exe | Where-Object { [string]$_.Action -eq 'Block' -and (Test-AnyRemote $_) } | Remove-NetFirewallRule
    Get-AppInboundRules $Exe | Where-Object { $_.DisplayName -eq 'Tezgaro POS' } | Remove-NetFirewallRule
    New-NetFirewallRule -DisplayName 'Tezgaro POS' -Direction Inbound -Action Allow -Program $Exe -Profile Any -RemoteAddress LocalSubnet | Out-Null
    exit 0
} catch {
    # Bir cmdlet hata verirse yalnız bu programın kuralı netsh ile yenilenir.
    netsh advfirewall firewall delete rule name="Tezgaro POS" dir=in program="$Exe" | Out-Null
    netsh advfirewall firewall add rule name="Tezgaro POS" dir=in action=allow program="$Exe" enable=yes profile=any remoteip=localsubnet | Out-Null
    exit $LASTEXITCODE
}
